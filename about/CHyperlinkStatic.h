#pragma once

#include <QFont>
#include <QLabel>
#include <QUrl>
#include <functional>

// A text label that works as a web link: its own text is the target. A plain label (plain text,
// no picture, left, centred or right aligned, and IsPlain() true) is drawn in blue (#0000FF) and
// underlined in its own font, with no background of its own. Every such label, plain or not,
// shows a hand cursor and opens its text on a left click; when the text cannot be opened, it is
// put on the clipboard as plain text instead. Nothing is shown either way.
class CHyperlinkStatic : public QLabel {
    Q_OBJECT

public:
    // Builds an empty link with the hand cursor.
    explicit CHyperlinkStatic(QWidget* parent = nullptr);

    // Builds a link showing, and leading to, `text`.
    explicit CHyperlinkStatic(const QString& text, QWidget* parent = nullptr);

    // The colour of the link text.
    static constexpr QRgb kLinkColor = 0xFF0000FF;

    // Marks the label as plain (the default) or as carrying some other style: a label that is not
    // plain draws as an ordinary label but still acts as a link.
    void SetPlain(bool plain);
    // True unless SetPlain(false) was called.
    bool IsPlain() const { return m_bPlain; }

    // True when the label is drawn as a link: see the class comment.
    bool DrawsAsLink() const;

    // The underlined font the link is drawn in: a copy of the label's font made at the first paint
    // as a link and kept from then on. Empty (the application default) before that paint.
    const QFont& LinkFont() const { return m_font; }

    // Opens the label's text as done by a left click: through QDesktopServices::openUrl (or the
    // hook of SetLinkOpenHook), and on failure by putting exactly the text on the clipboard.
    void Open();

protected:
    // Draws the link as described in the class comment; other labels as QLabel does.
    void paintEvent(QPaintEvent* event) override;
    // A left button press opens the link, then goes on to QLabel's handling.
    void mousePressEvent(QMouseEvent* event) override;

private:
    QFont m_font;
    bool m_bFontMade = false;
    bool m_bPlain = true;
};

// Opens a link's URL in place of QDesktopServices::openUrl; returns true when it was opened.
using LinkOpenHook = std::function<bool(const QUrl&)>;
// Makes every link open through `hook` (tests answer instead of the desktop); SetLinkOpenHook({})
// restores QDesktopServices::openUrl.
void SetLinkOpenHook(LinkOpenHook hook);
