/*
 * Reads the service's analysis of a persona file into a PersonaImportPreview and supplies the
 * import calls' own status messages. The reading helpers take the user's text for an unknown code,
 * format or status as an argument. Some fields are checked for presence and form only and are not
 * carried into the result.
 */
#include "features/chat_client/persona_import_readers.h"

#include "features/chat_client/chat_readers.h"

#include <QRegularExpression>

namespace ovrel {
namespace {

using namespace chat_json;

PersonaImportWarning parseWarning(const boost::json::object &object)
{
    PersonaImportWarning warning;
    warning.code =
        fields.enumeration(object, "code", parsePersonaImportWarningCode, "服务返回了未知的人格导入警告。");
    warning.path = fields.optionalString(object, "path");
    // The warning's text must be present but is dropped; callers get the code and the optional
    // path.
    fields.requiredString(object, "message");
    return warning;
}

} // namespace

PersonaImportPreview parsePersonaImport(const boost::json::object &object)
{
    // The anchored pattern must match the whole text, so 65 digits or an upper-case letter fail.
    // Being static, it is built once.
    static const QRegularExpression hash(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    const auto &preview = json::StrictFields::valueAt(object, "preview");
    PersonaImportPreview read;
    for (const auto &element : fields.requiredList(object, "warnings"))
        read.warnings.append(parseWarning(fields.elementObject(element)));
    if (!hash.match(fields.requiredString(object, "content_hash")).hasMatch())
        fields.fail("人格导入响应校验失败。");
    read.id = fields.requiredString(object, "id");
    read.format =
        fields.enumeration(object, "format", parsePersonaImportFormat, "服务返回了未知的人格导入格式。");
    read.status =
        fields.enumeration(object, "status", parsePersonaImportStatus, "服务返回了未知的人格导入状态。");
    // A null preview is valid and leaves the content at its default.
    if (!preview.is_null())
        read.content = parsePersonaContent(fields.elementObject(preview));
    read.importVersion = fields.requiredInt(object, "import_version");
    // Both times are validated and then discarded.
    requiredDateTime(object, "created_at");
    requiredDateTime(object, "expires_at");
    return read;
}

const QList<ChatStatusRule> &personaImportStatusRules()
{
    using Kind = FailureKind;
    static const QList<ChatStatusRule> rules = {
        {413, Kind::rejected, QStringLiteral("人格文件超过 200 KB，无法导入。")},
        {422, Kind::rejected, QStringLiteral("文件格式或内容不受支持，请检查后重新选择。")},
    };
    return rules;
}

} // namespace ovrel
