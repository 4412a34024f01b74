// Set Path One and Two through the folder browser, and the panes that mirror the fields.
#include <QPushButton>

#include "FrameTestSupport.h"
#include "PathSelection.h"

// Drives the two path fields of a frame as a user would, by F1, F2, the folder buttons, typing and
// focus changes, then checks the field text, the pane text and the dialog titles. Each test works
// on a frame of its own. Where a dialog is to open, its answer is set up before the key or click
// that opens it.
class PathSelectionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, so a folder chosen in one
    // does not decide where the browser of the next one opens.
    void cleanup() { FreeRememberedFolder(); }
    void browserWritesFieldAndPane_data();
    void browserWritesFieldAndPane();
    void browserOpensOnLastFolder();
    void typedTextThenF1();
    void leavingAnEmptyField();
};

void PathSelectionTest::browserWritesFieldAndPane_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("key");
    QTest::newRow("path one, F1") << 1 << int(Qt::Key_F1);
    QTest::newRow("path two, F2") << 2 << int(Qt::Key_F2);
}

void PathSelectionTest::browserWritesFieldAndPane() {
    QFETCH(int, n);
    QFETCH(int, key);
    TempTree tree;
    FrameUnderTest t;
    DialogAnswerer answers;
    const QString start = n == 1 ? "(path one not set)" : "(path two not set)";
    // Starts as a mode other than the expected one, so the check below fails if the handler never
    // ran.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    answers.On("QFileDialog", [&mode](QDialog& dialog) {
        mode = static_cast<QFileDialog&>(dialog).fileMode();
        return int(QDialog::Rejected);
    });
    QTest::keyClick(&t.frame.View(), Qt::Key(key));
    QCOMPARE(answers.Titles(),
             std::vector<QString>{"Select New Folder.  Current Folder: " + start});
    QCOMPARE(mode, QFileDialog::Directory);
    QCOMPARE(t.frame.PaneText(n), start);  // cancelled: nothing changes
    QVERIFY(t.frame.PathField(n)->text().isEmpty());

    answers.ChooseFile(tree.Root());
    QTest::keyClick(&t.frame.View(), Qt::Key(key));
    QCOMPARE(t.frame.PathField(n)->text(), tree.Root());
    QCOMPARE(t.frame.PaneText(n), tree.Root());
    // 3 - n is the other pane: 2 for n = 1, and 1 for n = 2. It must stay unset.
    QCOMPARE(t.frame.PaneText(3 - n),
             QString(n == 1 ? "(path two not set)" : "(path one not set)"));
    // This title was built before the folder was chosen, so it still names the unset text; the
    // next opening shows the new folder.
    QCOMPARE(answers.Titles().back(), "Select New Folder.  Current Folder: " + start);
    answers.Forget();
    QTest::keyClick(&t.frame.View(), Qt::Key(key));
    QCOMPARE(answers.Titles().back(), "Select New Folder.  Current Folder: " + tree.Root());
}

void PathSelectionTest::browserOpensOnLastFolder() {
    TempTree tree;
    tree.Dir("chosen");
    FrameUnderTest t;
    DialogAnswerer answers;
    answers.ChooseFile(tree.Path("chosen"));
    t.frame.findChild<QPushButton*>("ID_SET_PATH_ONE")->click();
    QString opened;
    // The folder is read inside the handler, while the dialog exists. Rejecting leaves path two
    // empty, so the folder seen here can only come from the choice made for path one.
    answers.On("QFileDialog", [&opened](QDialog& dialog) {
        opened = static_cast<QFileDialog&>(dialog).directory().absolutePath();
        return int(QDialog::Rejected);
    });
    t.frame.findChild<QPushButton*>("ID_SET_PATH_TWO")->click();
    QCOMPARE(opened, tree.Path("chosen"));
    QVERIFY(t.frame.PathField(2)->text().isEmpty());
}

void PathSelectionTest::typedTextThenF1() {
    FrameUnderTest t;
    DialogAnswerer answers;
    answers.ChooseFile(QString());
    QLineEdit* field = t.frame.PathField(1);
    field->setFocus();
    QTest::keyClicks(field, "/typed");
    QTest::keyClick(field, Qt::Key_F1);
    // The title names the pane from before the typing; leaving the field copied the text.
    QCOMPARE(answers.Titles(),
             std::vector<QString>{"Select New Folder.  Current Folder: (path one not set)"});
    QCOMPARE(field->text(), QString("/typed"));
    QCOMPARE(t.frame.PaneText(1), QString("/typed"));
}

void PathSelectionTest::leavingAnEmptyField() {
    TempTree tree;
    FrameUnderTest t;
    DialogAnswerer answers;
    QLineEdit* one = t.frame.PathField(1);
    QLineEdit* two = t.frame.PathField(2);
    // Before the first compare an empty field leaves its pane alone.
    one->setFocus();
    // Taking the focus from the first field is what triggers the copy, so each check needs both
    // setFocus calls in this order.
    two->setFocus();
    QCOMPARE(t.frame.PaneText(1), QString("(path one not set)"));
    one->setText(tree.Root());
    two->setText(tree.Root());
    one->setFocus();
    two->setFocus();
    QCOMPARE(t.frame.PaneText(1), tree.Root());
    t.Action("ID_RUN_COMPARE")->trigger();
    // From the first compare on, leaving an empty field empties the pane.
    one->clear();
    one->setFocus();
    two->setFocus();
    QCOMPARE(t.frame.PaneText(1), QString());
    // Path two lost the focus as well, when path one took it, but its field holds text, so its
    // pane keeps the folder.
    QCOMPARE(t.frame.PaneText(2), tree.Root());
}

BRINDLEMARK_FRAME_TEST_MAIN(PathSelectionTest)
#include "PathSelectionTest.moc"
