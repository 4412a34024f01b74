/*
 * Paints a label as an underlined link and opens its text on a left press. Painting asks
 * DrawsAsLink() each time, so changed properties count at the next repaint, while clicks ignore
 * it. The open hook is one object shared by all links.
 */
#include "CHyperlinkStatic.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

namespace {

LinkOpenHook& TheLinkOpenHook() {
    static LinkOpenHook hook;
    return hook;
}

}  // namespace

void SetLinkOpenHook(LinkOpenHook hook) {
    TheLinkOpenHook() = std::move(hook);
}

CHyperlinkStatic::CHyperlinkStatic(QWidget* parent) : CHyperlinkStatic(QString(), parent) {}

CHyperlinkStatic::CHyperlinkStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

void CHyperlinkStatic::SetPlain(bool plain) {
    m_bPlain = plain;
    update();
}

bool CHyperlinkStatic::DrawsAsLink() const {
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    // Justified text fails this test; an alignment with no horizontal flag at all passes.
    const bool simpleAlignment = horizontal == Qt::AlignLeft || horizontal == Qt::AlignHCenter ||
                                 horizontal == Qt::AlignRight || horizontal == Qt::Alignment();
    return m_bPlain && simpleAlignment && textFormat() == Qt::PlainText && pixmap().isNull() &&
           picture().isNull() && movie() == nullptr;
}

void CHyperlinkStatic::Open() {
    const QString target = text();
    const LinkOpenHook& hook = TheLinkOpenHook();
    const QUrl url = QUrl::fromUserInput(target);
    const bool opened = hook ? hook(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        // The clipboard gets the label's own text, not the URL, which fromUserInput may have
        // extended with a scheme.
        QGuiApplication::clipboard()->setText(target);
    }
}

void CHyperlinkStatic::paintEvent(QPaintEvent* event) {
    if (!DrawsAsLink()) {
        QLabel::paintEvent(event);
        return;
    }
    // Made once: a later change of the label's font does not change the link's.
    if (!m_bFontMade) {
        m_font = font();
        m_font.setUnderline(true);
        m_bFontMade = true;
    }
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(QColor::fromRgb(kLinkColor));
    int flags = static_cast<int>(alignment());
    // Wrapping is a separate label property, not part of alignment(), so drawText needs its flag
    // added.
    if (wordWrap()) {
        flags |= Qt::TextWordWrap;
    }
    // contentsRect() leaves out the frame but not the margin: with margin 2, a 100 by 20 rectangle
    // becomes 96 by 16.
    painter.drawText(contentsRect().adjusted(margin(), margin(), -margin(), -margin()), flags,
                     text());
}

void CHyperlinkStatic::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Open();
    }
    QLabel::mousePressEvent(event);
}
