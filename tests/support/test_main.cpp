// Shared main of every test binary: one QApplication, created before the tests run.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    // gtest_discover_tests lists the tests outside CTest's environment: never depend on a display.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // A private runtime folder keeps Qt quiet and keeps tests off the user's own.
    QTemporaryDir runtime;
    if (!std::getenv("XDG_RUNTIME_DIR") && runtime.isValid()) {
        chmod(runtime.path().toLocal8Bit().constData(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    }
    // Where the sources and the build are, for tests that read resources or staged files.
    setenv("TESSARY_SOURCE_DIR", TESSARY_SOURCE_DIR, 0);
    setenv("TESSARY_BINARY_DIR", TESSARY_BINARY_DIR, 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
