// CCompareRun on its own: cancel, the ways an error ends a run, the input it blocks.
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "CCompareRun.h"
#include "CDirIndex.h"
#include "CompareError.h"
#include "FrameTestSupport.h"

using brindlemark::CCompareEngine;

namespace {

// Waits on the compare thread until `flag` is set; a flag never set hangs the test, and its
// time limit ends it.
void WaitFor(const std::atomic<bool>& flag) {
    while (!flag) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A comparer over two fixture trees, writing into its own model: root two lacks both files of
// root one.
struct RunFixture {
    RunFixture() {
        one.File("a.txt", "1");
        one.File("b.txt", "2");
        engine.SetPathOne(one.Root().toStdString());
        engine.SetPathTwo(two.Root().toStdString());
        engine.m_pList = &model;
    }
    // Checks that the comparer is idle again: no index, zero counters, the roots kept.
    void VerifyReset() const {
        QVERIFY(engine.m_pDirList->empty());
        QCOMPARE(engine.m_nDirsSame + engine.m_nDirsDifferent, 0);
        QCOMPARE(engine.m_nFilesSame + engine.m_nFilesDifferent, 0);
        QCOMPARE(engine.m_nNextRow, 0);
        QVERIFY(engine.m_pszPathOne.has_value());
    }

    TempTree one, two;
    CCompareEngine engine;
    CResultModel model;
};

// Appends the row of a file missing under root two; `pathOne` is a whole path.
void AppendRow(CCompareEngine& engine, const char* pathOne) {
    engine.m_pList->AppendRow(
        TypedRow("", brindlemark::RowText::FileTwoMissing, brindlemark::ICON_FILE_MISSING,
                 brindlemark::RowPlace::OneOnly, brindlemark::RowKind::File, pathOne, "/"));
    engine.m_pList->Flush();
}

}  // namespace

class CompareRunTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SetCompareRunHook({}); }
    void cancelStopsTheRunAndKeepsRows();
    void errorEndsTheRun_data();
    void errorEndsTheRun();
    void otherExceptionLeavesExec();
    void blocksInputOfGuardedWindowsOnly();
};

void CompareRunTest::cancelStopsTheRunAndKeepsRows() {
    RunFixture f;
    std::atomic<bool> cancelled{false};
    // The run gives one row, then goes on only once Cancel has been called.
    SetCompareRunHook({.onStart = [&cancelled](CCompareEngine& engine) {
        AppendRow(engine, "/kept");
        WaitFor(cancelled);
    }});
    CCompareRun run(f.engine, f.model, nullptr, {});
    // Cancel as a user would: after the first row has reached the list.
    connect(&f.model, &QAbstractItemModel::rowsInserted, &run, [&] {
        if (!cancelled) {
            QVERIFY(run.IsRunning());
            run.Cancel();
            cancelled = true;
        }
    });
    const CCompareRun::Result result = run.Exec();
    QVERIFY(cancelled);
    QCOMPARE(result.outcome, CCompareRun::Outcome::Cancelled);
    QVERIFY(result.error.isEmpty());
    QVERIFY(!result.exception);
    QVERIFY(!run.IsRunning());
    // The rows found until the run stopped stay (the run may have got further than the hook).
    QVERIFY(f.model.RowCount() >= 1);
    QCOMPARE(f.model.Cell(0, 0), std::string("/kept"));
    f.VerifyReset();

    // The cancel does not stick: the next run, cancelled before it starts, runs to its end.
    SetCompareRunHook({});
    f.model.Clear();
    CCompareRun next(f.engine, f.model, nullptr, {});
    next.Cancel();
    QCOMPARE(next.Exec().outcome, CCompareRun::Outcome::Completed);
    QCOMPARE(f.model.RowCount(), 2);
    QCOMPARE(f.engine.m_nFilesDifferent, 2);
    QCOMPARE(f.engine.m_nDirsSame, 1);
}

void CompareRunTest::errorEndsTheRun_data() {
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<CCompareRun::Outcome>("outcome");
    QTest::addColumn<QString>("error");
    const brindlemark::CCompareError readError("/broken/file.bin", EIO);
    QTest::newRow("read error") << "read error" << CCompareRun::Outcome::Failed
                                << QString::fromUtf8(readError.what());
    QTest::newRow("out of memory")
        << "out of memory" << CCompareRun::Outcome::Failed << QString(std::bad_alloc().what());
    QTest::newRow("the comparer's own cancel")
        << "cancelled" << CCompareRun::Outcome::Cancelled << QString();
}

void CompareRunTest::errorEndsTheRun() {
    QFETCH(QString, thrown);
    QFETCH(CCompareRun::Outcome, outcome);
    QFETCH(QString, error);
    RunFixture f;
    SetCompareRunHook({.onStart = [thrown](CCompareEngine& engine) {
        AppendRow(engine, "/before");
        engine.m_nFilesDifferent = 5;  // as if the run had got some way
        if (thrown == "read error") {
            throw brindlemark::CCompareError("/broken/file.bin", EIO);
        }
        if (thrown == "out of memory") {
            throw std::bad_alloc();
        }
        throw brindlemark::CCompareCancelled();
    }});
    CCompareRun run(f.engine, f.model, nullptr, {});
    const CCompareRun::Result result = run.Exec();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.error, error);
    QCOMPARE(bool(result.exception), outcome == CCompareRun::Outcome::Failed);
    if (thrown == "read error") {
        try {
            std::rethrow_exception(result.exception);
        } catch (const brindlemark::CCompareError& e) {
            QCOMPARE(e.Path(), std::string("/broken/file.bin"));
            QCOMPARE(e.Error(), EIO);
        } catch (...) {
            QFAIL("not the comparer's read error");
        }
    }
    QCOMPARE(f.model.RowCount(), 1);
    QCOMPARE(f.model.Cell(0, 0), std::string("/before"));
    f.VerifyReset();
}

void CompareRunTest::otherExceptionLeavesExec() {
    RunFixture f;
    SetCompareRunHook({.onStart = [](CCompareEngine& engine) {
        AppendRow(engine, "/before");
        throw 42;
    }});
    CCompareRun run(f.engine, f.model, nullptr, {});
    QVERIFY_THROWS_EXCEPTION(int, run.Exec());
    QVERIFY(!run.IsRunning());
    QCOMPARE(f.model.RowCount(), 1);
    f.VerifyReset();
}

void CompareRunTest::blocksInputOfGuardedWindowsOnly() {
    RunFixture f;
    QLineEdit guarded, other;
    for (QLineEdit* edit : {&guarded, &other}) {
        edit->show();
        QVERIFY(QTest::qWaitForWindowExposed(edit));
    }
    std::atomic<bool> typed{false};
    SetCompareRunHook({.onStart = [&typed](CCompareEngine&) { WaitFor(typed); }});
    CCompareRun run(f.engine, f.model, nullptr, {&guarded});
    QTimer::singleShot(0, [&] {
        QTest::keyClicks(&guarded, "x");
        QTest::keyClicks(&other, "y");
        typed = true;
    });
    QCOMPARE(run.Exec().outcome, CCompareRun::Outcome::Completed);
    QVERIFY(typed);
    QCOMPARE(guarded.text(), QString());
    QCOMPARE(other.text(), QString("y"));
    // After the run the guarded window takes input again.
    QTest::keyClicks(&guarded, "z");
    QCOMPARE(guarded.text(), QString("z"));
}

BRINDLEMARK_FRAME_TEST_MAIN(CompareRunTest)
#include "CompareRunTest.moc"
