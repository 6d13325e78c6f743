#pragma once
// What one sequence of the randomized campaign hands to the campaign runner:
// a file of JSON objects, one a line, each with a "kind":
//
//   "start"      imageSize, seed, units (name -> description)
//   "event"      text: one step of the sequence, as a replay reads it
//   "click"      ms, enabled, status, state, offers (unit -> the status text
//                that unit's own judgement puts beside an offered install button,
//                empty when it is never offered one)
//   "verifying"  ms, status, verifiable (unit -> whether its own judgement
//                leads to the read-back)
//   "checks"     i2, i3: invariant checks made while the sequence ran;
//                slowestJudgementMs: the longest wait for a judgement (I3)
//   "violation"  invariant ("I2", "I3"), text
//   "quit"       ms, how, downloading
//
// Times are wall-clock milliseconds, comparable with the virtual units' "runs"
// files (see tests/virtual_unit/unit/run_record.h).

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace campaign {

inline const QString reportVariable = QStringLiteral("CAMPAIGN_REPORT");

inline QByteArray reportLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace campaign
