#pragma once

#include "standin/standin_server.h"
#include "standin/standin_state.h"

#include <QStringList>

namespace ovrel::standin {

struct AccountSeed
{
    qint64 exportBytes = 256 * 1024; // the size of the stored file inside each export ZIP
};

// "--export-bytes N" from the command line.
AccountSeed accountSeedFrom(const QStringList &arguments);

// The account-control part: the signed-in devices (this one current, two others, one signed out)
// with remote sign-out; export jobs that read QUEUED, RUNNING, then SUCCEEDED; single-use download
// tickets whose unauthenticated GET streams a real ZIP; and the deletion of the account through a
// challenge (422 on a wrong phrase; afterwards every token of the account is refused).
void addAccountRoutes(RouteTable &routes, State &state, AccountSeed seed);

} // namespace ovrel::standin
