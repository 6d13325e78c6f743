/*
 * Runs dfu-util's list command and reduces its output to a verdict on how many units in DFU mode
 * are attached. scanDfuDevices warns once when a unit is present but cannot be opened. It then
 * lets parseDfuList keep one serial, device number and path per unit, in three parallel lists.
 * onlyUnit gives the single unit's identity only when the scan found exactly one.
 */
#include "dfu/dfu_scan.h"

#include "dfu/child_output.h"
#include "dfu/dfu_command.h"
#include "dfu/dfu_runner.h"

#include <QDebug>
#include <QRegularExpression>

#include <atomic>

namespace {

// Compiled once: the scan runs on every poll.
const QRegularExpression &foundDfuPattern()
{
    static const QRegularExpression pattern(foundDfuPatternText);
    return pattern;
}

const QRegularExpression &serialPattern()
{
    static const QRegularExpression pattern(serialPatternText);
    return pattern;
}

int devnumOf(const QString &line)
{
    // At most three digits; a line without the field gives -1.
    static const QRegularExpression pattern(QStringLiteral(", devnum=(\\d{1,3}),"));
    const QRegularExpressionMatch match = pattern.match(line);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString pathOf(const QString &line)
{
    static const QRegularExpression pattern(QStringLiteral(", path=\"([^\"]*)\","));
    const QRegularExpressionMatch match = pattern.match(line);
    return match.hasMatch() ? match.captured(1) : QString();
}

// dfu-util leaves a unit it may not open out of its list, and says so only on
// standard error. Without a hint the tool would wait for ever showing no unit.
void warnOnceIfUnitIsInaccessible(const DfuResult &list)
{
    static const QRegularExpression accessDenied(
        QStringLiteral("Cannot open DFU device 0483:df11 .*\\(LIBUSB_ERROR_ACCESS\\)"));
    static std::atomic<bool> warned{false};
    // Standard error and standard output are searched together. After the first warning the flag
    // stops every later check, so the message appears at most once per process.
    if (warned || !accessDenied.match(list.errorOutput + list.output).hasMatch())
        return;
    warned = true;
    qWarning() << "A unit in DFU mode (0483:df11) is attached but cannot be opened: permission denied"
               << "(LIBUSB_ERROR_ACCESS). Install the udev rule 70-lumarex-arc31-dfu.rules"
               << "(see \"USB permissions\" in the README), then reconnect the unit.";
}

DfuDeviceStatus verdict(int serialCount, int lineCount)
{
    // serialCount counts distinct entries and lineCount counts matching lines. Example: one unit
    // listed as four lines gives one_dfu_device, three lines give invalid_dfu_device, and two
    // units give multiple_dfu_devices however many lines there are.
    if (serialCount == 0)
        return no_dfu_device;
    if (serialCount > 1)
        return multiple_dfu_devices;
    // The STM32 DfuSe bootloader shows four interfaces: flash, option bytes, OTP, features.
    return lineCount == 4 ? one_dfu_device : invalid_dfu_device;
}

} // namespace

QString dfuDeviceStatusName(DfuDeviceStatus status)
{
    switch (status) {
    case no_dfu_device: return QStringLiteral("no_dfu_device");
    case one_dfu_device: return QStringLiteral("one_dfu_device");
    case invalid_dfu_device: return QStringLiteral("invalid_dfu_device");
    case multiple_dfu_devices: return QStringLiteral("multiple_dfu_devices");
    }
    // Reached only for a value outside the enumeration, which gets an empty name.
    return QString();
}

DfuListParse parseDfuList(const QString &output)
{
    DfuListParse parse;
    int lineCount = 0;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!foundDfuPattern().match(line).hasMatch())
            continue;
        const QRegularExpressionMatch serial = serialPattern().match(line);
        // A device line without a serial number makes the whole list read as no unit with count 0,
        // whatever lines came before it.
        if (!serial.hasMatch()) {
            qDebug() << cutForLog(line);
            parse.status = no_dfu_device;
            parse.count = 0;
            return parse;
        }
        ++lineCount;
        const QString number = serial.captured(1);
        // A unit shows one line per interface, one after another, so a serial equal to the last
        // one kept adds no entry. The same serial appearing again after a different one is kept a
        // second time.
        if (parse.serials.isEmpty() || parse.serials.last() != number) {
            parse.serials.append(number);
            parse.devnums.append(devnumOf(line));
            parse.paths.append(pathOf(line));
        }
    }
    parse.count = parse.serials.size();
    parse.status = verdict(parse.count, lineCount);
    return parse;
}

DfuScanResult scanDfuDevices()
{
    const DfuResult list = runDfuCommand(DfuCommand::List);
    warnOnceIfUnitIsInaccessible(list);
    DfuScanResult scan;
    // A failed list run gives the default result: code 1 and empty lists.
    if (list.exitCode != 0)
        return scan;
    const DfuListParse parse = parseDfuList(list.output);
    scan.code = parse.status == one_dfu_device ? 0 : 1;
    scan.serials = parse.serials;
    scan.devnums = parse.devnums;
    scan.paths = parse.paths;
    return scan;
}

DfuUnitIdentity DfuScanResult::onlyUnit() const
{
    // Any other shape, including a failed scan, gives a default identity with device number -1.
    if (code != 0 || serials.size() != 1 || devnums.size() != 1 || paths.size() != 1)
        return DfuUnitIdentity();
    return DfuUnitIdentity{serials.first(), devnums.first(), paths.first()};
}
