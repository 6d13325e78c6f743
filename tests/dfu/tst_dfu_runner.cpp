// The runner that starts one prepared dfu-util invocation and waits for it,
// the start-up execution test, and the abort used when the tool shuts down.
#include "dfu_test_support.h"
#include "support/log_capture.h"

#include "app/workdir.h"
#include "dfu/child_output.h"
#include "dfu/dfu_runner.h"

#include <QDebug>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(DfuCommand)

namespace {

// Runs one command in a thread of its own, as SM_A does.
class BackgroundRun
{
public:
    // The lambda captures this and writes m_result from the new thread; m_result is declared
    // before m_thread, so it is already constructed when the thread starts.
    BackgroundRun(DfuCommand command, QStringList extra = {})
        : m_thread(QThread::create([this, command, extra] { m_result = runDfuCommand(command, extra); }))
    {
        m_thread->start();
    }
    // A test that fails before its child ends must not hang on it.
    ~BackgroundRun()
    {
        // wait(0) returns at once and is true only if the thread has already finished; otherwise
        // the child is aborted first, so the unbounded wait that follows can end.
        if (!m_thread->wait(0)) {
            abortDfuRuns();
            m_thread->wait();
        }
    }
    // Gives false if the run takes more than 60 s; read result() only after this returns true,
    // since the thread may write m_result until then.
    bool finish() { return m_thread->wait(60000); }
    DfuResult result() const { return m_result; }

private:
    DfuResult m_result;
    std::unique_ptr<QThread> m_thread;
};

// These are the lines the runner logs when its first wait for a child runs out and it goes on
// waiting without a bound; the prefix is followed by the output so far, quoted.
const QString timeoutLinePrefix =
    QStringLiteral("waitForFinished(): Process did not finish in time, exit status: QProcess::NormalExit and output: ");
const QString waitAgainLine = QStringLiteral("will wait again, forever");

} // namespace

class TestDfuRunner : public QObject
{
    Q_OBJECT

private slots:
    // This runs after every test function; an abort left set would make every later runDfuCommand
    // call refuse to start its child.
    void cleanup() { resetDfuRunAbort(); }

    void exitCodeAndOutput_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("a child that ends with code 0 gives 0 and its output")
            << QByteArray("printf 'all fine\\n'; exit 0") << 0 << "all fine\n";
        QTest::newRow("a child that ends normally with code 3 gives 3")
            << QByteArray("printf 'three'; exit 3") << 3 << "three";
        // Both signal deaths, SIGKILL and SIGSEGV, give -1 rather than a code, while the output
        // written before the kill is still returned.
        QTest::newRow("a child that kills itself with SIGKILL gives -1")
            << QByteArray("printf 'dying'; kill -KILL $$") << -1 << "dying";
        QTest::newRow("a child that crashes with SIGSEGV gives -1")
            << QByteArray("kill -SEGV $$") << -1 << "";
        // printf writes the octal escapes as raw bytes, and the expected string is built from the
        // same bytes with fromUtf8, so the row checks that the output is decoded as UTF-8.
        QTest::newRow("output is read as UTF-8")
            << QByteArray("printf 'Gr\\303\\274\\303\\237e'") << 0 << QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e");
        // printf emits a real NUL for \000, and everything after it is dropped from the result.
        QTest::newRow("output ends at the first NUL byte")
            << QByteArray("printf 'before\\000after'") << 0 << "before";
        QTest::newRow("standard error is not part of the output")
            << QByteArray("printf 'out'; printf 'err' >&2; exit 5") << 5 << "out";
    }
    void exitCodeAndOutput()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        const CommandTableGuard guard;
        StandInPrograms programs;
        // An empty argument list means the script sees no arguments at all.
        dfuCommandEntry(DfuCommand::Version) = {programs.write("child", body), {}};

        const DfuResult result = runDfuCommand(DfuCommand::Version);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.output, output);
    }

    void logLinesOfARun_data()
    {
        QTest::addColumn<DfuCommand>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("startLine");
        QTest::addColumn<bool>("endLine");
        // Upload commands log their start line and list commands do not; the end line appears only
        // for a nonzero exit.
        QTest::newRow("a successful upload logs only its start")
            << DfuCommand::UploadOtp << 0 << true << false;
        QTest::newRow("a failed upload logs its start and its end")
            << DfuCommand::UploadOtp << 74 << true << true;
        QTest::newRow("a successful list logs nothing at all") << DfuCommand::List << 0 << false << false;
        QTest::newRow("a failed list logs only its end") << DfuCommand::List << 1 << false << true;
    }
    void logLinesOfARun()
    {
        QFETCH(DfuCommand, command);
        QFETCH(int, exitCode);
        QFETCH(bool, startLine);
        QFETCH(bool, endLine);
        const CommandTableGuard guard;
        StandInPrograms programs;
        // The printed line holds embedded quotes, so the end line shows how output is quoted:
        // inner quotes become \" and the newline becomes \n.
        const QString program =
            programs.write("fake dfu-util", "printf 'Opening \"DFU\" device\\n'; exit " + QByteArray::number(exitCode));
        dfuCommandEntry(command) = {program, {"-d", "0483"}};

        LogCapture log;
        // The extra path contains a blank and must still show up in the log as one argument.
        const DfuResult result = runDfuCommand(command, {"-U", "/tmp/some dir/file.bin"});
        QCOMPARE(result.exitCode, exitCode);

        QStringList expected;
        const QString quotedProgram = "\"" + program + "\"";
        // The fixed arguments of the entry come first, then the extra ones, listed QDebug-style
        // inside parentheses.
        const QString arguments = "(\"-d\", \"0483\", \"-U\", \"/tmp/some dir/file.bin\")";
        if (startLine)
            expected << "Start  " + quotedProgram + " " + arguments;
        if (endLine)
            expected << QStringLiteral("Exit with %1 from %2 %3 returned: \"Opening \\\"DFU\\\" device\\n\"")
                            .arg(exitCode)
                            .arg(quotedProgram, arguments);
        QCOMPARE(log.texts(), expected);
    }

    void outputBeyondTheLimitFailsTheRun_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("flooded"); // the stream beyond the limit; empty for none
        QTest::addColumn<int>("outputSize");
        // head -c N /dev/zero | tr '\000' a writes exactly N 'a' bytes to standard output.
        const QByteArray limit = QByteArray::number(maxChildOutputBytes);
        const QByteArray limitPlusOne = QByteArray::number(maxChildOutputBytes + 1);
        // A run beyond the limit keeps just the first maxChildOutputBytes bytes of standard
        // output.
        const int kept = int(maxChildOutputBytes);
        QTest::newRow("output of exactly the limit is a normal run")
            << QByteArray("head -c " + limit + " /dev/zero | tr '\\000' a") << QString() << kept;
        QTest::newRow("one byte beyond the limit fails the run")
            << QByteArray("head -c " + limitPlusOne + " /dev/zero | tr '\\000' a") << "standard output" << kept;
        QTest::newRow("a flood of 64 MiB that ends with exit code 0 fails the run")
            << QByteArray("head -c 67108864 /dev/zero | tr '\\000' a") << "standard output" << kept;
        // Standard error is capped as well: the three bytes on standard output are kept whole, yet
        // the run still fails with -1.
        QTest::newRow("a flood of standard error fails the run too")
            << QByteArray("printf aaa; head -c 67108864 /dev/zero >&2") << "standard error" << 3;
    }
    void outputBeyondTheLimitFailsTheRun()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, flooded);
        QFETCH(int, outputSize);
        const CommandTableGuard guard;
        StandInPrograms programs;
        const QString program = programs.write("flood", body);
        dfuCommandEntry(DfuCommand::List) = {program, {"-l"}};

        LogCapture log;
        const DfuResult result = runDfuCommand(DfuCommand::List);
        QCOMPARE(result.output, QString(outputSize, 'a'));
        if (flooded.isEmpty()) {
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(log.texts(), QStringList());
            return;
        }
        QCOMPARE(result.exitCode, -1);
        // Logged output is cut at 4096 characters and followed by a mark with the full count. For
        // example, the flood rows log 4096 'a's and then "[... cut, N characters in all]" with N =
        // outputSize, while the 3 bytes of the standard-error row fit uncut.
        const QString loggedOutput = outputSize <= 4096
            ? QString(outputSize, 'a')
            : QString(4096, 'a') + QStringLiteral("[... cut, %1 characters in all]").arg(outputSize);
        // The figure 4194304 is written out here, so the test passes only while
        // maxChildOutputBytes equals it.
        QCOMPARE(log.texts(),
                 QStringList({"Output beyond 4194304 bytes on " + flooded + " of \"" + program
                                  + "\" (\"-l\") is discarded; the run counts as failed",
                              "Exit with -1 from \"" + program + "\" (\"-l\") returned: \"" + loggedOutput + "\""}));
    }

    void extraArgumentsFollowTheFixedOnes()
    {
        const CommandTableGuard guard;
        StandInPrograms programs;
        // Only the program is replaced, and the entry's own fixed arguments stay; they appear as
        // the first four lines of output.
        dfuCommandEntry(DfuCommand::UploadFw).program = programs.write("echo-args", "printf '%s\\n' \"$@\"");

        const DfuResult result =
            runDfuCommand(DfuCommand::UploadFw, {"-s", "0x08000000:788000", "-U", "/tmp/a b/uploaded_FW.bin"});
        QCOMPARE(result.exitCode, 0);
        // printf repeats its format once per argument; the last newline leaves an empty final
        // element, and "/tmp/a b/uploaded_FW.bin" arriving whole shows that arguments are not
        // split at blanks.
        QCOMPARE(result.output.split('\n'),
                 QStringList({"-d", "0483", "-a", "0", "-s", "0x08000000:788000", "-U", "/tmp/a b/uploaded_FW.bin", ""}));
    }

    void realModeStartsTheExtractedExecutable()
    {
        const CommandTableGuard guard;
        StandInPrograms programs;
        // The Version entry is left as the guard provides it; the script is written under
        // dfuUtilFileName, and dfuUtilDirectory points to its directory, so the start line shows
        // that file run with the fixed "-V".
        programs.write(dfuUtilFileName, "printf 'extracted'");
        dfuUtilDirectory = programs.directory();

        LogCapture log;
        const DfuResult result = runDfuCommand(DfuCommand::Version);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("extracted"));
        QCOMPARE(log.texts(), QStringList{"Start  \"" + programs.directory() + "/dfu-util.exe\" (\"-V\")"});
    }

    void aProgramThatCannotBeStartedFails_data()
    {
        QTest::addColumn<bool>("existsWithoutExecutePermission");
        QTest::newRow("a program name that is nowhere to be found") << false;
        QTest::newRow("a file without execute permission") << true;
    }
    void aProgramThatCannotBeStartedFails()
    {
        QFETCH(bool, existsWithoutExecutePermission);
        const CommandTableGuard guard;
        StandInPrograms programs;
        QString program = QStringLiteral("no-such-dfu-util-anywhere");
        if (existsWithoutExecutePermission) {
            // The file exists as a shell script but is written without execute permission, so
            // starting it must fail just like an unknown name.
            program = programs.path("not executable");
            QVERIFY(writeFileBytes(program, "#!/bin/sh\nexit 0\n"));
        }
        dfuCommandEntry(DfuCommand::Version) = {program, {"-V"}};

        LogCapture log;
        const DfuResult result = runDfuCommand(DfuCommand::Version);
        // Qt reports a normal exit with code 0 for a child that never ran.
        QCOMPARE(result.exitCode, -1);
        QCOMPARE(result.output, QString());
        // Even a child that never started goes through the first wait's timeout and the wait-again
        // line before the end line with -1 and empty output.
        QCOMPARE(log.texts(), QStringList({"Start  \"" + program + "\" (\"-V\")", timeoutLinePrefix + "\"\"",
                                           waitAgainLine,
                                           "Exit with -1 from \"" + program + "\" (\"-V\") returned: \"\""}));
    }

    void aChildOutlastingTheFirstWaitIsWaitedForAgain()
    {
        const CommandTableGuard guard;
        const FirstWaitGuard firstWait(2000);
        StandInPrograms programs;
        // The script prints "early", polls every 0.05 s for a file "go" beside itself, and then
        // prints "late".
        const QString program = programs.write(
            "slow", "printf 'early\\n'\n"
                    "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done\n"
                    "printf 'late\\n'\nexit 0");
        // Not a download: a silent download would count as hung (see below).
        dfuCommandEntry(DfuCommand::UploadFw) = {program, {}};

        LogCapture log;
        BackgroundRun run(DfuCommand::UploadFw);
        // The child is held until the runner has given up its first wait, so only the unbounded
        // second wait sees the exit.
        QTRY_VERIFY_WITH_TIMEOUT(log.texts().contains(waitAgainLine), 30000);
        QVERIFY(writeFileBytes(programs.path("go"), QByteArray()));
        QVERIFY(run.finish());

        QCOMPARE(run.result().exitCode, 0);
        // Only "late\n" is returned, because "early\n" went out in the timeout line and is not
        // part of the result.
        QCOMPARE(run.result().output, QStringLiteral("late\n"));
        // No end line is logged, because the upload exits with 0.
        QCOMPARE(log.texts(), QStringList({"Start  \"" + program + "\" ()", timeoutLinePrefix + "\"early\\n\"",
                                           waitAgainLine}));
    }

    void abortEndsAHungChild_data()
    {
        QTest::addColumn<int>("firstWaitMs");
        // With 30000 the test aborts without waiting for the wait-again line; with 2000 it waits
        // for that line first, so the abort lands in the unbounded wait.
        QTest::newRow("an abort during the first wait kills the child") << 30000;
        QTest::newRow("an abort during the unbounded wait kills the child") << 2000;
    }
    void abortEndsAHungChild()
    {
        QFETCH(int, firstWaitMs);
        const CommandTableGuard guard;
        const FirstWaitGuard firstWait(firstWaitMs);
        StandInPrograms programs;
        // The "started" marker tells the test that the child runs, and exec lets sleep take over
        // the script's process, so killing that process ends the sleep itself.
        const QString program =
            programs.write("hung", "printf 'stuck' > \"$(dirname \"$0\")/started\"\nprintf 'stuck'\nexec sleep 600");
        dfuCommandEntry(DfuCommand::UploadFw) = {program, {"-a", "0"}};

        LogCapture log;
        BackgroundRun run(DfuCommand::UploadFw);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(programs.path("started")), 30000);
        // For example, 2000 < 30000 gives true, so the log must show the timeout line and the
        // wait-again line before the kill line.
        const bool waitsAgain = firstWaitMs < 30000;
        if (waitsAgain)
            QTRY_VERIFY_WITH_TIMEOUT(log.texts().contains(waitAgainLine), 30000);
        abortDfuRuns();
        QVERIFY(run.finish());

        QCOMPARE(run.result().exitCode, -1);
        QStringList expected{"Start  \"" + program + "\" (\"-a\", \"0\")"};
        if (waitsAgain)
            expected << timeoutLinePrefix + "\"stuck\"" << waitAgainLine;
        // The returned output is not fixed here; the end line is checked against whatever the
        // result holds.
        expected << "Device access aborted, killed: \"" + program + "\" (\"-a\", \"0\")"
                 << "Exit with -1 from \"" + program + "\" (\"-a\", \"0\") returned: \"" + run.result().output + "\"";
        QCOMPARE(log.texts(), expected);
    }

    // Only a download that has gone silent is killed; one that reports its
    // progress runs as long as it needs, and other commands never count as hung.
    void silentDownloadIsKilledAsHung_data()
    {
        QTest::addColumn<DfuCommand>("command");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("killed");

        // "printf 'Download [='" is one sign of life followed by silence; the next row never
        // prints anything.
        QTest::newRow("a download that goes silent is killed")
            << DfuCommand::DownloadFw << QByteArray("printf 'Download [='\nexec sleep 600") << true;
        QTest::newRow("a download silent from the start is killed")
            << DfuCommand::DownloadFw << QByteArray("exec sleep 600") << true;
        // 3 s in all, three times the limit, never 0.2 s without a sign of life.
        QTest::newRow("a download that keeps reporting outlives the limit")
            << DfuCommand::DownloadFw
            << QByteArray("for i in $(seq 30); do printf '='; sleep 0.1; done\nexit 0") << false;
        QTest::newRow("a download reporting on standard error only outlives the limit")
            << DfuCommand::DownloadFw
            << QByteArray("for i in $(seq 30); do printf '=' >&2; sleep 0.1; done\nexit 0") << false;
        // The upload is silent for 2.5 s, more than twice the 1 s limit, and still runs to exit 0.
        QTest::newRow("a read-back silent for longer than the limit is not killed")
            << DfuCommand::UploadFw << QByteArray("sleep 2.5\nexit 0") << false;
    }
    void silentDownloadIsKilledAsHung()
    {
        QFETCH(DfuCommand, command);
        QFETCH(QByteArray, body);
        QFETCH(bool, killed);
        const CommandTableGuard guard;
        // With this guard at 1000 ms, the kill line reads "No output for 1 s".
        const FirstWaitGuard firstWait(1000);
        StandInPrograms programs;
        const QString program = programs.write("child", body);
        dfuCommandEntry(command) = {program, {"-D", "image"}};

        LogCapture log;
        BackgroundRun run(command);
        QVERIFY(run.finish());

        const QString quotedStart = "\"" + program + "\" (\"-D\", \"image\")";
        // The lines of the first wait's end may come first: both limits are alike.
        QStringList lines = log.texts();
        // The wait-again and waitForFinished lines may fall before or after the kill line, so both
        // are removed; the negative lookahead keeps only the lines that do not begin with
        // "waitForFinished(): ".
        lines.removeAll(waitAgainLine);
        lines = lines.filter(QRegularExpression(QStringLiteral("^(?!waitForFinished\\(\\): )")));
        if (killed) {
            QCOMPARE(run.result().exitCode, -1);
            QCOMPARE(lines, QStringList({"Start  " + quotedStart,
                                               "No output for 1 s, killed as hung: " + quotedStart,
                                               "Exit with -1 from " + quotedStart + " returned: \""
                                                   + run.result().output + "\""}));
            // The hang kill must be logged as a warning, not just as debug text.
            for (const LogCapture::Entry &entry : log.entries()) {
                if (entry.text.startsWith(QLatin1String("No output")))
                    QCOMPARE(entry.type, QtWarningMsg);
            }
        } else {
            QCOMPARE(run.result().exitCode, 0);
            // A run that is not killed shows neither a kill line nor an end line.
            QCOMPARE(log.texts().filter(QRegularExpression(QStringLiteral("killed|^Exit"))), QStringList());
        }
    }

    void noChildStartsAfterAnAbort()
    {
        const CommandTableGuard guard;
        StandInPrograms programs;
        const QString program = programs.write("marker", "printf 'ran' > \"$(dirname \"$0\")/ran\"");
        dfuCommandEntry(DfuCommand::List) = {program, {"-l"}};

        // The abort comes before any child exists; the flag alone must block the next run.
        abortDfuRuns();
        QVERIFY(dfuRunsAborted());
        LogCapture log;
        const DfuResult refused = runDfuCommand(DfuCommand::List);
        QCOMPARE(refused.exitCode, -1);
        QCOMPARE(refused.output, QString());
        // The missing "ran" marker shows that the script never ran, not merely that its output was
        // dropped.
        QVERIFY(!QFile::exists(programs.path("ran")));
        QCOMPARE(log.texts(),
                 QStringList{"Not started, device access has been aborted: \"" + program + "\" (\"-l\")"});

        // After the reset the same command starts again, runs the script and exits with 0.
        resetDfuRunAbort();
        QCOMPARE(runDfuCommand(DfuCommand::List).exitCode, 0);
        QVERIFY(QFile::exists(programs.path("ran")));
    }

    void executionTest_data()
    {
        // Each variant changes the reference version text in one way; only the unchanged text with
        // exit 0 passes on every platform.
        const QByteArray version = referenceVersionText();
        QByteArray crlf = version;
        crlf.replace("\n", "\r\n");
        QByteArray version011 = version;
        version011.replace("dfu-util 0.9", "dfu-util 0.11").replace("2010-2016", "2010-2021");
        QByteArray extraSpace = version;
        extraSpace.replace("Inc.", "Inc. ");

        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("passes");
        QTest::newRow("dfu-util 0.9's text with exit code 0 passes") << version << 0 << true;
        QTest::newRow("the right text with exit code 1 fails") << version << 1 << false;
        // The expected verdict depends on the build platform, so this row checks different things
        // on Windows and elsewhere.
        QTest::newRow("CR LF line ends pass on Windows only") << crlf << 0 << isWindowsPlatform(buildPlatform());
        QTest::newRow("dfu-util 0.11's text fails although it ran") << version011 << 0 << false;
        // left(size - 1) drops the last character, the final newline.
        QTest::newRow("a missing final empty line fails") << version.left(version.size() - 1) << 0 << false;
        QTest::newRow("one extra space fails") << extraSpace << 0 << false;
        QTest::newRow("no output at all fails") << QByteArray() << 0 << false;
    }
    void executionTest()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(bool, passes);
        const CommandTableGuard guard;
        StandInPrograms programs;
        QVERIFY(writeFileBytes(programs.path("text"), output));
        dfuCommandEntry(DfuCommand::Version) = {
            programs.write("version", "cat \"$(dirname \"$0\")/text\"\nexit " + QByteArray::number(exitCode)), {"-V"}};

        LogCapture log;
        QCOMPARE(testDfuUtilExecution(), passes);
        const QString status = exitCode == 0 ? "ok" : "bad";
        // The log shows "as expected" when the text matched even though the check failed, as in
        // the exit-1 row; otherwise it shows the output quoted.
        const QString detail = passes || output == referenceVersionText() ? QStringLiteral("as expected")
                                                                          : quoted(QString::fromUtf8(output));
        // Only the last log line is compared, so any start lines the run logs before it do not
        // matter.
        QCOMPARE(log.texts().last(), "Result of execution test: status was " + status + " and output: " + detail);
    }
};

QTEST_GUILESS_MAIN(TestDfuRunner)
#include "tst_dfu_runner.moc"
