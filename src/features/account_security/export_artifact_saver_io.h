#pragma once

#include "features/account_security/export_artifact_saver.h"

#include <QString>

namespace ovrel {

// Saves into the platform's Downloads folder (on Windows the Downloads known folder, or "Downloads"
// under USERPROFILE when the system names none) when that folder exists (it is never created);
// otherwise into a new kept folder "ovrelchat-export-XXXXXX" in the system's temporary folder. The
// file is written beside its final name and renamed over it when complete.
class IoExportArtifactSaver final : public ExportArtifactSaver
{
public:
    std::unique_ptr<ExportFileWriter> open(const QString &fileName) override;

    // The Downloads folder when it exists, else none.
    static std::optional<QString> downloadsDirectory();
};

} // namespace ovrel
