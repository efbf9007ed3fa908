#pragma once

#include <QString>

namespace ovrel {

// A random version-4 UUID from the system's cryptographic generator, lower-case canonical form.
QString randomUuidV4();

// True for the canonical 8-4-4-4-12 hexadecimal form (either case), any version.
bool isCanonicalUuid(const QString &text);

} // namespace ovrel
