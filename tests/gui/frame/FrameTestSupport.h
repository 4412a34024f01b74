#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "CBrindlemarkApp.h"
#include "CBrindlemarkView.h"
#include "CMainFrame.h"
#include "CResultModel.h"
#include "ModalRunner.h"

// The main function of one frame test: the offscreen platform, a QApplication with the
// project's images, then the Qt Test run of `TestClass`.
#define BRINDLEMARK_FRAME_TEST_MAIN(TestClass)   \
    int main(int argc, char** argv) {            \
        qputenv("QT_QPA_PLATFORM", "offscreen"); \
        QApplication app(argc, argv);            \
        CBrindlemarkApp::SetUpApplication();     \
        TestClass test;                          \
        return QTest::qExec(&test, argc, argv);  \
    }

// A row as the comparer gives it: `relative` below the roots `rootOne` and `rootTwo` (a root
// with no trailing '/' and an empty `relative` names a whole path, as the comparer's direct
// CompareFiles does).
inline brindlemark::CResultRow TypedRow(std::string_view relative, brindlemark::RowText text,
                                        int icon,
                                        brindlemark::RowPlace place = brindlemark::RowPlace::Both,
                                        brindlemark::RowKind kind = brindlemark::RowKind::File,
                                        std::string_view rootOne = "/r1/",
                                        std::string_view rootTwo = "/r2/") {
    brindlemark::CResultRow row;
    row.rootOne = rootOne;
    row.rootTwo = rootTwo;
    row.relative = relative;
    row.text = text;
    row.icon = static_cast<std::uint8_t>(icon);
    row.place = place;
    row.kind = kind;
    return row;
}

// A fixture tree in a temporary folder. Every file gets the same modification time, so that
// only what a test writes differs.
class TempTree {
public:
    QString Root() const { return m_dir.path(); }
    QString Path(const QString& rel) const { return m_dir.filePath(rel); }

    void Dir(const QString& rel) { QDir(m_dir.path()).mkpath(rel); }
    void File(const QString& rel, const QByteArray& content) {
        const QString path = Path(rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        const QByteArray name = QFile::encodeName(path);
        struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    }

private:
    QTemporaryDir m_dir;
};

// Answers the frame's modal dialogs and popups in place of the user and records what it saw.
class DialogAnswerer {
public:
    using Answer = std::function<int(QDialog&)>;

    DialogAnswerer() {
        SetModalHook([this](QDialog& dialog) {
            m_classes.push_back(QString::fromLatin1(dialog.metaObject()->className()));
            m_titles.push_back(dialog.windowTitle());
            for (auto& [className, answer] : m_answers) {
                if (dialog.inherits(className.toLatin1().constData())) {
                    return answer(dialog);
                }
            }
            return int(QDialog::Accepted);
        });
    }
    ~DialogAnswerer() {
        SetModalHook({});
        SetPopupHook({});
    }

    // How dialogs of `className` (or derived) are answered; default: Accepted.
    void On(const QString& className, Answer answer) {
        m_answers.insert(m_answers.begin(), {className, std::move(answer)});
    }
    // Answers the folder or save dialog by choosing `path`, or by cancelling when it is empty.
    void ChooseFile(const QString& path) {
        On("QFileDialog", [path](QDialog& dialog) {
            if (path.isEmpty()) {
                return int(QDialog::Rejected);
            }
            static_cast<QFileDialog&>(dialog).selectFile(path);
            return int(QDialog::Accepted);
        });
    }
    int Count(const QString& className) const {
        return int(std::count(m_classes.begin(), m_classes.end(), className));
    }
    const std::vector<QString>& Classes() const { return m_classes; }
    const std::vector<QString>& Titles() const { return m_titles; }
    void Forget() {
        m_classes.clear();
        m_titles.clear();
    }

private:
    std::vector<std::pair<QString, Answer>> m_answers;
    std::vector<QString> m_classes;
    std::vector<QString> m_titles;
};

// A shown, active frame with a model tester on its rows.
struct FrameUnderTest {
    FrameUnderTest()
        : tester(&frame.View().Model(), QAbstractItemModelTester::FailureReportingMode::QtTest) {
        frame.show();
        QApplication::setActiveWindow(&frame);
        QVERIFY(QTest::qWaitForWindowActive(&frame));
    }
    QAction* Action(const char* id) const { return frame.Action(id); }
    CResultModel& Model() const { return frame.View().Model(); }
    // Fills both path fields and runs Compare.
    void Compare(const QString& one, const QString& two) {
        frame.PathField(1)->setText(one);
        frame.PathField(2)->setText(two);
        frame.Action("ID_RUN_COMPARE")->trigger();
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (int row = 0; row < Model().RowCount(); ++row) {
            lines.push_back(Model().Line(row));
        }
        return lines;
    }

    CMainFrame frame;
    QAbstractItemModelTester tester;
};
