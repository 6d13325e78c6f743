/*
 * Registers the program's embedded resource sets and creates a private temporary working directory
 * during static initialisation. On top of these it offers paths, extraction and small file
 * helpers. Working files are named by WorkFile, mapped to file names here and copied from the
 * resources into the directory, which lives for the whole process. The platform helpers turn the
 * build-time operating system into the integer ids that callers log and compare.
 */
#include "app/workdir.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// Resource sets live in the static library; these pull them in and register them.
static void registerResourceSets()
{
    Q_INIT_RESOURCE(fonts);
    Q_INIT_RESOURCE(dfuutil);
    Q_INIT_RESOURCE(product);
}

static void unregisterResourceSets()
{
    // Released in the reverse order of registration.
    Q_CLEANUP_RESOURCE(product);
    Q_CLEANUP_RESOURCE(dfuutil);
    Q_CLEANUP_RESOURCE(fonts);
}

namespace {

struct ResourceRegistration {
    ResourceRegistration() { registerResourceSets(); }
    ~ResourceRegistration() { unregisterResourceSets(); }
};

// Defined above workingDirectoryCreated, so within this file the resources are registered before
// the directory is made and released only after it is gone.
[[maybe_unused]] const ResourceRegistration resourceRegistration;

// Qt answers an empty path when TMPDIR names no directory, which would put the
// working directory into "/". Fall back to the system's default, as the C
// library's temporary files do.
QString temporaryFilesPath()
{
    const QString path = QDir::tempPath();
    return path.isEmpty() ? QStringLiteral("/tmp") : path;
}

// Created during static initialisation so that the directory exists before main().
QTemporaryDir &workingDirectoryInstance()
{
    // The trailing XXXXXX is replaced to make the name unique; the object removes the directory
    // and its contents when it is destroyed at exit.
    static QTemporaryDir dir(temporaryFilesPath() + QStringLiteral("/upgrade_XXXXXX"));
    return dir;
}

// Forces the first call during static initialisation; the result itself is not read.
[[maybe_unused]] const bool workingDirectoryCreated = workingDirectoryInstance().isValid();

} // namespace

QString workFileName(WorkFile file)
{
    switch (file) {
    case WorkFile::DfuUtil: return dfuUtilFileName;
    case WorkFile::FirmwareDfu: return firmwareDfuFileName;
    case WorkFile::FirmwareBin: return firmwareBinFileName;
    case WorkFile::UploadedFw: return uploadedFwFileName;
    case WorkFile::UploadedFwInfo: return uploadedFwInfoFileName;
    case WorkFile::UploadedOtp: return uploadedOtpFileName;
    }
    // Reached only for a value outside the enumerators, cast from an integer.
    return QString();
}

QTemporaryDir &workingDirectory()
{
    return workingDirectoryInstance();
}

QString workingDirectoryPath()
{
    return workingDirectory().path();
}

QString workFilePath(const QString &fileName)
{
    return workingDirectoryPath() + QLatin1Char('/') + fileName;
}

QString workFilePath(WorkFile file)
{
    return workFilePath(workFileName(file));
}

bool extractWorkFiles(const QList<WorkFile> &files, bool allRequired)
{
    if (!workingDirectory().isValid()) {
        qInfo() << "Failed to create temporary directory:" << workingDirectory().errorString();
        return false;
    }
    bool allCopied = true;
    for (WorkFile file : files) {
        const QString name = workFileName(file);
        // QFile::copy does not overwrite, so a file already extracted under that name counts as a
        // failure.
        if (QFile::copy(QStringLiteral(":resources/") + name, workFilePath(name))) {
            qDebug() << "Extracted " << name;
        } else {
            qInfo() << "Failed to extract " << name;
            allCopied = false;
        }
    }
    // Without allRequired a failed copy is only logged: if one of two files fails, the answer is
    // false when required and true otherwise.
    return allRequired ? allCopied : true;
}

QString dfuUtilExecutablePath()
{
    return QStringLiteral("%1/%2").arg(workingDirectoryPath(), dfuUtilFileName);
}

bool makeExecutable(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        qWarning() << "Failed to mark file (doesn't exist) as executable:" << path;
        return false;
    }
    qDebug() << "Changing file permissions to make it executable:" << path;
    // Adds the execute bits for user, group and others while keeping every existing permission.
    return file.setPermissions(file.permissions() | QFileDevice::ExeUser
                               | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

void removeFileIfExists(const QString &path)
{
    const QFileInfo info(path);
    // A directory of that name is left alone.
    if (info.exists() && info.isFile())
        QFile::remove(path);
}

QString readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw QStringLiteral("Couldn't open file: %1").arg(path);
    const QByteArray bytes = file.readAll();
    // Text ends at the first NUL, so the bytes "ab\0cd" give "ab".
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

int buildPlatform()
{
#if defined(Q_OS_LINUX)
    return platform::Linux;
#elif defined(Q_OS_MACOS)
    return platform::MacOS;
#elif defined(Q_OS_WIN)
    return platform::Windows;
#else
    return platform::Other;
#endif
}

QString platformName(int id)
{
    switch (id) {
    case platform::Linux: return QStringLiteral("Linux");
    case platform::MacOS: return QStringLiteral("macOS");
    case platform::Windows: return QStringLiteral("windows");
    case platform::Other: return QStringLiteral("unknown");
    // An id outside platform::Id gives an empty name.
    default: return QString();
    }
}

bool isWindowsPlatform(int id)
{
    return id == platform::Windows;
}
