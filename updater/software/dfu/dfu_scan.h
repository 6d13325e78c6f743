#pragma once

#include <QString>
#include <QList>
#include <QStringList>

enum DfuDeviceStatus {
    no_dfu_device = 0,
    one_dfu_device = 1,
    invalid_dfu_device = 2,
    multiple_dfu_devices = 3,
};

QString dfuDeviceStatusName(DfuDeviceStatus status);

// Where and as what a unit is attached: the bus gives a unit a new device
// number at every enumeration, so a quick re-plug shows even when the serial
// number stays the same.
struct DfuUnitIdentity {
    QString serial;
    int devnum = -1;   // -1: the list line had none
    QString path;

    bool operator==(const DfuUnitIdentity &other) const
    {
        return serial == other.serial && devnum == other.devnum && path == other.path;
    }
    bool operator!=(const DfuUnitIdentity &other) const { return !(*this == other); }
};

// serials, devnums and paths run in parallel: one entry per unit listed.
struct DfuListParse {
    DfuDeviceStatus status = no_dfu_device;
    QStringList serials;
    int count = 0;
    QList<int> devnums;
    QStringList paths;
};

struct DfuScanResult {
    int code = 1;
    QStringList serials;
    QList<int> devnums;
    QStringList paths;

    // The one unit of a successful scan; a default identity otherwise.
    DfuUnitIdentity onlyUnit() const;
};

DfuListParse parseDfuList(const QString &output);
DfuScanResult scanDfuDevices();
