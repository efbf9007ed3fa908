#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

#include <optional>

namespace ovrel::standin {

// Stickers of the chat screen, in memory:
// - GET/POST /v1/conversations/:id/emoji-sends (paged with limit, cursor, has_more; the seeded
//   conversation "山口的早晨" holds 120 sends, two of them under its first reply, the others without
//   a turn so they page but never show);
// - POST /v1/emoji-matches (the account's reviewed assets), GET /v1/emoji-assets/:id with
//   /review-decisions and /suppressions, POST /v1/emoji-feedback;
// - the grant: POST /v1/conversations/:id/image-generation-grants, GET and DELETE
//   /v1/conversations/:id/image-generation-grant (404 without an active one);
// - POST /v1/image-generation-jobs, GET /v1/image-generation-jobs/:id, /cancellations and /events
//   (QUEUED, RUNNING, SUCCEEDED with one candidate, spaced by OVRELCHAT_STANDIN_JOB_STEP_MS or
//   400 ms); POST /control/sticker-jobs/drop-once drops the next event stream after RUNNING;
//   POST /control/sticker-jobs/hold keeps every job at RUNNING until /control/sticker-jobs/release;
// - the asset images: POST /v1/attachments/:id/download-tickets and GET /v1/sticker-downloads/:token
//   (PNG, single use), for sticker attachments only.
void addStickerRoutes(RouteTable &routes, State &state);

// For the scripted generation runs: whether the conversation holds an active grant, and a job
// queued by the service for an assistant turn under that grant (its id; none without a grant).
bool hasActiveStickerGrant(State &state, const QString &conversationId);
std::optional<QString> queueStickerJob(State &state, const QString &conversationId, const QString &turnId);

} // namespace ovrel::standin
