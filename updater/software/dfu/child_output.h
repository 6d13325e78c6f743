#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

// Most of one output stream of a child that a run keeps: 4 MiB, some thousand
// times what dfu-util prints for any command the tool gives it.
constexpr qint64 maxChildOutputBytes = 4 * 1024 * 1024;

// Most characters of child output that one log line carries.
constexpr int maxLoggedOutputChars = 4096;

// Takes a child's standard output and standard error as QProcess reads them,
// keeping at most `limit` bytes of each. Beyond that the run counts as failed:
// one warning line says so and the rest is read and dropped, so that memory
// stays bounded whatever the child prints.
class ChildOutputCollector
{
public:
    ChildOutputCollector(const QString &program, const QStringList &arguments, qint64 limit = maxChildOutputBytes);
    ChildOutputCollector(const ChildOutputCollector &) = delete;
    ChildOutputCollector &operator=(const ChildOutputCollector &) = delete;

    // Empties the process's read buffers at every chunk it reads, during any
    // of its waits. Declare the collector before the process, so that it
    // outlives every signal the process sends.
    void watch(QProcess &process);
    // Takes what has been read so far; the bytes counted against the limit stay counted.
    QByteArray takeStandardOutput();
    QByteArray takeStandardError();
    bool exceeded() const;

private:
    struct Stream {
        QByteArray kept;
        qint64 total = 0;
    };
    void collect(Stream &stream, const QByteArray &bytes, const char *name);

    QString m_program;
    QStringList m_arguments;
    qint64 m_limit;
    Stream m_output;
    Stream m_error;
    bool m_warned = false;
};

// The text as a log line carries it: at most `maxChars` characters, and where
// it was cut, a mark that says how long it was.
QString cutForLog(const QString &text, int maxChars = maxLoggedOutputChars);
