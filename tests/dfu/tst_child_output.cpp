// What the runner keeps of a child's output and how much of it a log line carries.
#include "support/log_capture.h"

#include "dfu/child_output.h"

#include <QProcess>
#include <QtTest>

// Tests two things: that ChildOutputCollector, watching a QProcess that runs a /bin/sh script,
// keeps at most a fixed number of bytes of each stream and logs a warning when it drops any; and
// that cutForLog shortens long text for a log line. Each _data slot builds rows that its test slot
// fetches, and LogCapture collects the lines logged meanwhile for comparison.
class TestChildOutput : public QObject
{
    Q_OBJECT

private slots:
    void collectorKeepsUpToItsLimit_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<QStringList>("warnings");
        const QString program = QStringLiteral("/bin/sh");
        // %1 takes the stream's name and %2 the row's whole script, so each row's expected warning
        // quotes the exact command the collector saw.
        const QString warning = QStringLiteral("Output beyond 8 bytes on %1 of \"/bin/sh\" (\"-c\", \"%2\") is "
                                               "discarded; the run counts as failed");
        const QByteArray exactly = "printf 12345678; printf abc >&2";
        QTest::newRow("output of exactly the limit is kept whole, without a warning")
            << exactly << QByteArray("12345678") << QByteArray("abc") << QStringList();
        const QByteArray tooMuch = "printf 123456789; printf abc >&2";
        QTest::newRow("one byte beyond the limit is dropped, with a warning")
            << tooMuch << QByteArray("12345678") << QByteArray("abc")
            << QStringList{warning.arg("standard output", QString::fromLatin1(tooMuch))};
        // With a limit of 8, the two bytes of "ok" fit, while standard error keeps only its first
        // 8 bytes, four pairs of "y" and a newline.
        const QByteArray errorFlood = "printf ok; yes | head -c 100000 >&2";
        QTest::newRow("standard error has a limit of its own")
            << errorFlood << QByteArray("ok") << QByteArray("y\ny\ny\ny\n")
            << QStringList{warning.arg("standard error", QString::fromLatin1(errorFlood))};
        // Both streams are cut to 8 bytes, yet only one warning is expected, and it names standard
        // output.
        const QByteArray bothFlood = "yes | head -c 100000; yes | head -c 100000 >&2";
        QTest::newRow("both streams beyond the limit give one warning")
            << bothFlood << QByteArray("y\ny\ny\ny\n") << QByteArray("y\ny\ny\ny\n")
            << QStringList{warning.arg("standard output", QString::fromLatin1(bothFlood))};
    }
    void collectorKeepsUpToItsLimit()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, error);
        QFETCH(QStringList, warnings);
        const QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(script)};

        LogCapture log;
        // The collector is watching the process before start is called, so it is already connected
        // when the child writes its first byte.
        ChildOutputCollector collector(QStringLiteral("/bin/sh"), arguments, 8);
        QProcess process;
        collector.watch(process);
        process.start(QStringLiteral("/bin/sh"), arguments);
        QVERIFY(process.waitForFinished(60000));

        QCOMPARE(collector.takeStandardOutput(), output);
        QCOMPARE(collector.takeStandardError(), error);
        QCOMPARE(collector.exceeded(), !warnings.isEmpty());
        QCOMPARE(log.texts(), warnings);
        // Taking empties; the count against the limit stays.
        QCOMPARE(collector.takeStandardOutput(), QByteArray());
        QCOMPARE(collector.exceeded(), !warnings.isEmpty());
    }

    void cutForLog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("logged");
        QTest::newRow("a short text stays as it is") << "Found DFU" << 10 << "Found DFU";
        QTest::newRow("a text of exactly the limit stays as it is") << "0123456789" << 10 << "0123456789";
        // Ten characters are kept, and the marker gives the full length of 11.
        QTest::newRow("a longer text is cut and marked with its length")
            << "0123456789A" << 10 << "0123456789[... cut, 11 characters in all]";
        // The count is in UTF-16 units, 9 + 2 + 1 = 12; a cut at 10 would split the pair, so only
        // the first 9 units are kept.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB8"); // two UTF-16 units
        QTest::newRow("a character of two units at the cut is left out whole")
            << "012345678" + emoji + "9" << 10 << "012345678[... cut, 12 characters in all]";
        // The row's limit is maxLoggedOutputChars, and the expected text shows that it keeps 4096
        // of 5000 characters.
        QTest::newRow("the default limit is 4096 characters")
            << QString(5000, 'x') << maxLoggedOutputChars
            << QString(4096, 'x') + "[... cut, 5000 characters in all]";
    }
    void cutForLog()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QFETCH(QString, logged);
        QCOMPARE(::cutForLog(text, maxChars), logged);
    }
};

QTEST_GUILESS_MAIN(TestChildOutput)
#include "tst_child_output.moc"
