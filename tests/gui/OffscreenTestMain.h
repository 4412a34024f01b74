#pragma once

#include <QApplication>
#include <QTest>

// The main function of one dialog or results test: the offscreen platform, a QApplication, then
// the Qt Test run of `TestClass`.
#define BRINDLEMARK_OFFSCREEN_TEST_MAIN(TestClass) \
    int main(int argc, char** argv) {              \
        qputenv("QT_QPA_PLATFORM", "offscreen");   \
        QApplication app(argc, argv);              \
        app.setAttribute(Qt::AA_Use96Dpi, true);   \
        TestClass test;                            \
        QTEST_SET_MAIN_SOURCE_PATH                 \
        return QTest::qExec(&test, argc, argv);    \
    }
