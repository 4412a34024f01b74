// A path field that names a snapshot file: Compare reads that side from it.
#include <sqlite3.h>

#include <QFile>
#include <QMessageBox>

#include "CSnapshotWriter.h"
#include "ExtraTests.h"
#include "FrameTestSupport.h"
#include "platform/IFileSystem.h"

namespace {

// Records the tree `root` into the file `file`.
void Record(const QString& root, const QString& file) {
    brindlemark::CSnapshotWriter writer(brindlemark::NativeFileSystem());
    brindlemark::SnapshotSettings settings;
    settings.root = settings.recordedRoot = root.toStdString();
    const brindlemark::SnapshotResult result = writer.Write(settings, file.toStdString());
    QVERIFY2(result.status == brindlemark::SnapshotResult::Status::Written, result.error.c_str());
}

}  // namespace

class SnapshotCompareTest : public QObject {
    Q_OBJECT

private slots:
    void snapshotComparesAsItsTree();
    void unreadableSnapshotShowsMessage();
    void testsASnapshotDidNotRecordAreRefused();
};

void SnapshotCompareTest::snapshotComparesAsItsTree() {
    TempTree one, two, files;
    one.File("same.txt", "abc");
    two.File("same.txt", "abc");
    one.File("content.txt", "abc");
    two.File("content.txt", "abd");
    one.File("only-one.txt", "x");
    two.File("sub/only-two.txt", "y");
    const QString snapshot = files.Root() + "/one.snapshot";
    Record(one.Root(), snapshot);

    FrameUnderTest t;
    DialogAnswerer answers;
    t.Compare(one.Root(), two.Root());
    const std::vector<std::string> expected = t.Lines();
    QCOMPARE(expected.size(), std::size_t{4});
    t.Compare(snapshot, two.Root());
    // The rows name the recorded root, as a compare of the tree itself does.
    QCOMPARE(t.Lines(), expected);
    QCOMPARE(answers.Count("QMessageBox"), 0);
    QCOMPARE(answers.Count("CResultsDlg"), 2);
    // The comparer is left on its own file system.
    t.Compare(one.Root(), one.Root());
    QCOMPARE(t.Model().RowCount(), 0);
}

void SnapshotCompareTest::unreadableSnapshotShowsMessage() {
    TempTree tree;
    tree.File("x.txt", "1");
    const QString broken = tree.Root() + "/broken.snapshot";
    Record(tree.Root() + "/", broken);
    QFile file(broken);
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.resize(200);
    file.close();

    FrameUnderTest t;
    DialogAnswerer answers;
    QString text;
    answers.On("QMessageBox", [&](QDialog& dialog) {
        text = static_cast<QMessageBox&>(dialog).text();
        return int(QMessageBox::Ok);
    });
    t.Compare(broken, tree.Root());
    QCOMPARE(answers.Count("QMessageBox"), 1);
    QCOMPARE(text, "\"" + broken + "\": damaged snapshot: database disk image is malformed");
    QCOMPARE(answers.Count("CResultsDlg"), 0);
    QCOMPARE(t.Model().RowCount(), 0);
    QVERIFY(t.Action("ID_RUN_COMPARE")->isEnabled());
}

// A snapshot of schema 1 recorded no permission bits: with the mode test on, Compare names the
// test it cannot answer and leaves the list as it was; a snapshot of schema 2 answers it.
void SnapshotCompareTest::testsASnapshotDidNotRecordAreRefused() {
    TempTree one, two, files;
    one.File("f.txt", "abc");
    two.File("f.txt", "abc");
    QCOMPARE(::chmod(QFile::encodeName(two.Path("f.txt")).constData(), 0600), 0);
    QCOMPARE(::chmod(QFile::encodeName(one.Path("f.txt")).constData(), 0644), 0);
    const QString snapshot = files.Root() + "/one.snapshot";
    Record(one.Root(), snapshot);

    FrameUnderTest t;
    DialogAnswerer answers;
    QString text;
    answers.On("QMessageBox", [&](QDialog& dialog) {
        text = static_cast<QMessageBox&>(dialog).text();
        return int(QMessageBox::Ok);
    });
    t.frame.m_engine.m_extraTests = brindlemark::EXTRA_FILE_MODE;
    t.Compare(snapshot, two.Root());
    QCOMPARE(t.Model().RowCount(), 1);
    QCOMPARE(t.Model().Cell(0, 2), std::string("Permission difference"));

    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(snapshot).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db,
                          "DROP TABLE extra; UPDATE meta SET value = '1' WHERE key = 'schema';"
                          " PRAGMA user_version = 1;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    t.Compare(two.Root(), snapshot);
    QCOMPARE(answers.Count("QMessageBox"), 1);
    QCOMPARE(text, "\"" + snapshot + "\": the snapshot did not record the test mode");
    QCOMPARE(answers.Count("CResultsDlg"), 1);
    QCOMPARE(t.Model().RowCount(), 1);

    // Without the test the old snapshot compares as before.
    t.frame.m_engine.m_extraTests = 0;
    t.Compare(two.Root(), snapshot);
    QCOMPARE(answers.Count("QMessageBox"), 1);
    QCOMPARE(t.Model().RowCount(), 0);
}

BRINDLEMARK_FRAME_TEST_MAIN(SnapshotCompareTest)
#include "SnapshotCompareTest.moc"
