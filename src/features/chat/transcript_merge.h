#pragma once

#include "model/chat_models.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace ovrel {

// A turn the service acknowledged that its listings may not show yet: a message just sent, or a
// reply kept after its run ended. `acknowledgedAt` is the number of turn reads begun by then: a
// listing from a later read knows it.
struct LocalTurn
{
    ChatTurn turn;
    quint64 acknowledgedAt = 0;

    bool operator==(const LocalTurn &) const = default;
};

// The branch the user chose and the service may not list yet. Its listing shows the turns of the
// branches it forked from up to `keepThrough`, then its own; a listing of the branch before shows
// the same once cut there, so both read alike until the branch's own turns are listed.
struct BranchChoice
{
    QString branchId;
    qint64 keepThrough = 0;

    bool operator==(const BranchChoice &) const = default;
};

// Everything the transcript is built from: the newest listing the service gave, and the user's
// changes that no listing has confirmed yet.
struct TranscriptSources
{
    QList<ChatTurn> listed;
    // The read the listing came from, counted from 1 as reads begin; 0 before the first.
    quint64 listedRead = 0;
    std::optional<BranchChoice> branch;
    QList<LocalTurn> sent;
    QList<LocalTurn> replies;
    // Turns deleted by the user, with the number of reads begun when the service acknowledged it.
    QHash<QString, quint64> deleted;
    // The active run's output turn, which the live reply shows instead of its row until the
    // listing has it committed.
    std::optional<QString> liveTurnId;

    bool operator==(const TranscriptSources &) const = default;
};

// Makes `choice` the chosen branch; what was kept past its fork on other branches goes.
void chooseBranch(TranscriptSources &sources, BranchChoice choice);

// A reply the service has finished: its listed text is the one to show.
bool isCommitted(const ChatTurn &turn);

// Drops the changes the newest listing confirms or has outdated. Called once per applied listing.
void settleSources(TranscriptSources &sources);

// The turns to show in order: the listing as the chosen branch sees it, without deleted turns,
// with the local turns in their places (a kept reply over the uncommitted listed one), and without
// the live turn.
QList<ChatTurn> mergeTranscript(const TranscriptSources &sources);

// The live reply's turn while the live view shows it: the run's output turn, unless the listing
// has it committed already.
std::optional<QString> shownLiveTurn(const TranscriptSources &sources);

// Whether `turnId` is a kept reply that no listing has shown committed yet.
bool isUnconfirmedReply(const TranscriptSources &sources, const QString &turnId);

} // namespace ovrel
