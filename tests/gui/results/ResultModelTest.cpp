// CResultModel: rows taken in batches keep their paths, roots and texts, however many rows and
// however long their paths.

#include <QTest>
#include <string>
#include <vector>

#include "CResultModel.h"
#include "OffscreenTestMain.h"

namespace {

struct Expected {
    std::string rootOne, rootTwo, relative, relativeTwo;
    brindlemark::RowText text;
    std::uint8_t icon;
};

}  // namespace

class ResultModelTest : public QObject {
    Q_OBJECT

private slots:
    void rowsKeepTheirPathsAcrossBatchesAndBlocks();
};

void ResultModelTest::rowsKeepTheirPathsAcrossBatchesAndBlocks() {
    // Rows over many segments of the row store, taken in batches of uneven sizes, with
    // paths long enough to fill a block of path text many times over and some longer than a
    // block, a second path on some rows, and the roots changing part way.
    std::vector<Expected> expected;
    for (int i = 0; i < 70'000; ++i) {
        Expected e;
        e.rootOne = i < 40'000 ? "/r1/" : "/other one/";
        e.rootTwo = i < 40'000 ? "/r2/" : "/other two/";
        e.relative = "dir/" + std::string(static_cast<std::size_t>(i % 61), 'a' + i % 26) +
                     std::to_string(i);
        if (i % 7 == 0) {
            e.relativeTwo = "DIR/" + std::to_string(i);
        }
        if (i % 20'000 == 5) {
            e.relative.assign(1'500'000, static_cast<char>('k' + i % 3));
            e.relativeTwo.assign(700'000, 'z');
        } else if (i % 20'000 == 6) {
            e.relative.assign(900'000, 'q');
        }
        if (i == 0) {
            e.relative.clear();
        }
        e.text = static_cast<brindlemark::RowText>(i % 5);
        e.icon = static_cast<std::uint8_t>(i % 5);
        expected.push_back(std::move(e));
    }

    CResultModel model;
    const auto append = [&model](const Expected& e) {
        brindlemark::CResultRow row;
        row.rootOne = e.rootOne;
        row.rootTwo = e.rootTwo;
        row.relative = e.relative;
        row.relativeTwo = e.relativeTwo;
        row.text = e.text;
        row.icon = e.icon;
        model.AppendRow(row);
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        append(expected[i]);
        if (i % 10'007 == 3 || i % 997 == 0) {
            model.TakePending();
        }
    }
    model.TakePending();

    QCOMPARE(model.RowCount(), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const brindlemark::CResultRow row = model.RowAt(static_cast<int>(i));
        const Expected& e = expected[i];
        if (row.rootOne != e.rootOne || row.rootTwo != e.rootTwo || row.relative != e.relative ||
            row.relativeTwo != e.relativeTwo || row.text != e.text || row.icon != e.icon) {
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(i)));
        }
        QCOMPARE(model.Icon(static_cast<int>(i)), int(e.icon));
    }

    // A cleared model starts again from nothing.
    model.Clear();
    QCOMPARE(model.RowCount(), 0);
    append(expected[7]);
    model.TakePending();
    QCOMPARE(model.RowCount(), 1);
    QCOMPARE(model.RowAt(0).relative, std::string_view(expected[7].relative));
    QCOMPARE(model.RowAt(0).relativeTwo, std::string_view(expected[7].relativeTwo));
}

BRINDLEMARK_OFFSCREEN_TEST_MAIN(ResultModelTest)
#include "ResultModelTest.moc"
