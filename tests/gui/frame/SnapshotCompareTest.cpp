// A path field that names a snapshot file: Compare reads that side from it.
#include <QFile>
#include <QMessageBox>

#include "CSnapshotWriter.h"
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

BRINDLEMARK_FRAME_TEST_MAIN(SnapshotCompareTest)
#include "SnapshotCompareTest.moc"
