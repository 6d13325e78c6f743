/*
 * Keeps a child process's standard output and standard error as QProcess reads them, storing up to
 * a byte limit per stream while counting every byte, and trims long text for log lines. watch
 * drains each chunk into its Stream, the take functions hand over and clear the kept bytes, and
 * exceeded tells whether either total passed the limit.
 */
#include "dfu/child_output.h"

#include "app/toolkit_version.h"

#include <QDebug>
#include <QProcess>

#include <utility>

ChildOutputCollector::ChildOutputCollector(const QString &program, const QStringList &arguments, qint64 limit)
    : m_program(program), m_arguments(arguments), m_limit(limit)
{
}

void ChildOutputCollector::watch(QProcess &process)
{
    QProcess *watched = &process;
    QObject::connect(watched, &QProcess::readyReadStandardOutput, watched,
                     [this, watched] { collect(m_output, watched->readAllStandardOutput(), "standard output"); });
    QObject::connect(watched, &QProcess::readyReadStandardError, watched,
                     [this, watched] { collect(m_error, watched->readAllStandardError(), "standard error"); });
}

QByteArray ChildOutputCollector::takeStandardOutput()
{
    return std::exchange(m_output.kept, QByteArray());
}

QByteArray ChildOutputCollector::takeStandardError()
{
    return std::exchange(m_error.kept, QByteArray());
}

bool ChildOutputCollector::exceeded() const
{
    return m_output.total > m_limit || m_error.total > m_limit;
}

void ChildOutputCollector::collect(Stream &stream, const QByteArray &bytes, const char *name)
{
    // Once the limit is reached, room is zero or negative and nothing is kept, but the total still
    // grows. With limit 10, total 8 and a 5-byte chunk, 2 bytes are kept and the total becomes 13.
    const qint64 room = m_limit - stream.total;
    if (room > 0)
        stream.kept.append(bytes.constData(), int(qMin<qint64>(room, bytes.size())));
    stream.total += bytes.size();
    // m_warned is shared by both streams, so one collector warns once at most.
    if (stream.total > m_limit && !m_warned) {
        m_warned = true;
        qWarning() << "Output beyond" << m_limit << "bytes on" << name << "of" << m_program << LoggedStringList{m_arguments}
                   << "is discarded; the run counts as failed";
    }
}

QString cutForLog(const QString &text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    int kept = maxChars;
    // Never split a character that takes two UTF-16 units.
    if (kept > 0 && text.at(kept - 1).isHighSurrogate())
        --kept;
    return text.left(kept) + QStringLiteral("[... cut, %1 characters in all]").arg(text.size());
}
