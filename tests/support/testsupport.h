#pragma once

// What every test program of the project shares: a private sandbox made before the
// application object exists, so a test started by hand never touches the real profile.
#include <QString>
#include <QtTest>

#include <vector>

namespace tarvixtest {

// Makes a private folder in the real temporary folder and points HOME, the XDG folders,
// TMPDIR, the registry folder and every outside host at it (hosts at a closed local port),
// then makes its "work" folder current. Removed again when the process exits. Idempotent.
void isolate();

// The sandbox made by isolate() (empty before it).
QString sandboxRoot();

// The folders of a sandbox, with the environment variable that points at each ("work", the
// working directory, has none).
struct SandboxFolder
{
    const char *name;
    const char *variable;
};
const std::vector<SandboxFolder> &sandboxFolders();

} // namespace tarvixtest

// QTEST_MAIN with the sandbox first (the application class follows the libraries linked,
// as Qt's own macro chooses it).
#define TARVIX_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char *argv[])                                                        \
    {                                                                                       \
        ::tarvixtest::isolate();                                                            \
        QTEST_MAIN_IMPL(TestObject)                                                         \
    }

// QTEST_GUILESS_MAIN with the sandbox first.
#define TARVIX_TEST_GUILESS_MAIN(TestObject)                                                \
    int main(int argc, char *argv[])                                                        \
    {                                                                                       \
        ::tarvixtest::isolate();                                                            \
        QTest::Internal::callInitMain<TestObject>();                                        \
        QCoreApplication app(argc, argv);                                                   \
        TestObject test;                                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&test, argc, argv);                                             \
    }
