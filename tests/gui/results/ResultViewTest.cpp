// CBrindlemarkView: a path too long for its cell keeps its last component and is cut in the
// middle; its tooltip holds it whole.

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QTest>
#include <string>

#include "CBrindlemarkView.h"
#include "CResultModel.h"
#include "OffscreenTestMain.h"

namespace {

const QString kEllipsis(QChar(0x2026));

// A paint device that keeps the texts drawn on it, in the order they were drawn.
class CTextRecorder : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &m_engine; }
    // Everything drawn, each text run on a line of its own.
    QString Texts() const { return m_engine.texts.join(u'\n'); }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return 1000;
            case PdmHeight:
                return 600;
            case PdmWidthMM:
            case PdmHeightMM:
                return 200;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return INT_MAX;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };
    mutable Engine m_engine;
};

brindlemark::CResultRow Row(std::string_view rootOne, std::string_view rootTwo,
                            std::string_view relative, brindlemark::RowPlace place) {
    brindlemark::CResultRow row;
    row.rootOne = rootOne;
    row.rootTwo = rootTwo;
    row.relative = relative;
    row.place = place;
    row.text = place == brindlemark::RowPlace::Both ? brindlemark::RowText::SizeDifference
                                                    : brindlemark::RowText::FileTwoMissing;
    row.icon = brindlemark::ICON_FILE;
    return row;
}

}  // namespace

class ResultViewTest : public QObject {
    Q_OBJECT

private slots:
    void elidePathKeepsTheLastComponent_data();
    void elidePathKeepsTheLastComponent();
    void cellsShowTheNamesOfLongPaths();
    void tooltipHoldsTheWholePath();
};

void ResultViewTest::elidePathKeepsTheLastComponent_data() {
    QTest::addColumn<QString>("path");
    // What the shown text ends with where it fits; else, or when empty, it is cut as a whole.
    QTest::addColumn<QString>("kept");
    QTest::newRow("file") << "/home/me/backup/linux-6.1/include/linux/module.h"
                          << "/module.h";
    QTest::newRow("directory") << "/home/me/backup/linux-6.1/include/linux/"
                               << "/linux/";
    QTest::newRow("quoted") << "$'/home/me/backup/linux-6.1/a\\tb/include/name'"
                            << "/name'";
    QTest::newRow("Windows") << "C:\\Users\\me\\backup\\linux-6.1\\include\\file.txt"
                             << "\\file.txt";
    QTest::newRow("no separator") << QString(80, u'n') << QString();
    QTest::newRow("long name") << "/home/me/" + QString(80, u'x') + "y"
                               << "/" + QString(80, u'x') + "y";
}

// At every width from one that shows nothing whole to one that holds it all, the text fits, and
// keeps the last component wherever that fits with an ellipsis before it.
void ResultViewTest::elidePathKeepsTheLastComponent() {
    QFETCH(QString, path);
    QFETCH(QString, kept);
    const QFontMetrics metrics(QApplication::font());
    const int whole = metrics.horizontalAdvance(path);
    for (int width = metrics.horizontalAdvance(kEllipsis) + 1; width <= whole + 2; ++width) {
        const QString shown = ElidePath(path, metrics, width);
        if (width >= whole) {
            QCOMPARE(shown, path);
            continue;
        }
        QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
        QVERIFY2(shown.contains(kEllipsis), qPrintable(shown));
        QVERIFY2(shown.size() < path.size(), qPrintable(shown));
        const bool keeps = !kept.isEmpty() && metrics.horizontalAdvance(kEllipsis + kept) <= width;
        if (keeps) {
            QVERIFY2(shown.endsWith(kept), qPrintable(shown));
            QCOMPARE(shown.count(kEllipsis), 1);
            // The folders are cut, not dropped: the path's first character stays when there
            // is room for it too.
            if (metrics.horizontalAdvance(path.left(1) + kEllipsis + kept) < width) {
                QVERIFY2(shown.startsWith(path.left(1)), qPrintable(shown));
            }
        }
        if (!keeps && width > metrics.horizontalAdvance(path.left(1) + kEllipsis + path.right(1))) {
            // Cut in the middle as a whole: both ends stay.
            QVERIFY2(!shown.startsWith(kEllipsis) && !shown.endsWith(kEllipsis), qPrintable(shown));
        }
    }
}

// The cells of the view, as drawn: a long path of either column ends with its name, cut in the
// middle; a short one and the description are drawn as they are.
void ResultViewTest::cellsShowTheNamesOfLongPaths() {
    CBrindlemarkView view;
    view.resize(704, 400);
    const std::string deep = "backup/linux-6.1/include/linux/";
    CResultModel& model = view.Model();
    model.AppendRow(
        Row("/home/me/src/", "/home/me/", deep + "module.h", brindlemark::RowPlace::Both));
    model.AppendRow(
        Row("/home/me/src/", "/home/me/", deep + "kernel.h", brindlemark::RowPlace::Both));
    model.AppendRow(Row("/a/", "/b/", "x.txt", brindlemark::RowPlace::OneOnly));
    model.TakePending();
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    CTextRecorder recorder;
    view.viewport()->render(&recorder);
    const QString drawn = recorder.Texts();
    for (const char* name : {"/module.h", "/kernel.h"}) {
        // Path One's and Path Two's cells.
        QVERIFY2(drawn.count(kEllipsis + name) == 2, qPrintable(drawn));
    }
    QVERIFY2(drawn.contains("/home/me/src/" + QString::fromStdString(deep).left(2)),
             qPrintable(drawn));
    for (const QString& whole : {QStringLiteral("/a/x.txt"), QStringLiteral("----------"),
                                 QStringLiteral("File size difference")}) {
        QVERIFY2(drawn.contains(whole), qPrintable(drawn));
    }
}

void ResultViewTest::tooltipHoldsTheWholePath() {
    CResultModel model;
    const std::string deep = "backup/linux-6.1/include/linux/module.h";
    model.AppendRow(Row("/home/me/src/", "/home/me/", deep, brindlemark::RowPlace::Both));
    model.AppendRow(Row("/a/", "/b/", "x.txt", brindlemark::RowPlace::OneOnly));
    model.TakePending();
    const auto tip = [&model](int row, int column) {
        return model.data(model.index(row, column), Qt::ToolTipRole);
    };
    QCOMPARE(tip(0, 0).toString(), QString::fromStdString("/home/me/src/" + deep));
    QCOMPARE(tip(0, 1).toString(), QString::fromStdString("/home/me/" + deep));
    QCOMPARE(tip(1, 0).toString(), QStringLiteral("/a/x.txt"));
    QVERIFY(!tip(1, 1).isValid());  // the placeholder
    QVERIFY(!tip(0, 2).isValid());  // the description
}

BRINDLEMARK_OFFSCREEN_TEST_MAIN(ResultViewTest)
#include "ResultViewTest.moc"
