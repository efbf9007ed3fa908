#include "network/authenticated_request.h"

namespace ovrel {

const char *AuthenticatedRequestException::what() const noexcept
{
    switch (m_kind) {
    case AuthenticatedRequestFailureKind::refreshUnavailable:
        return "authenticated request failed: no fresh access token could be obtained";
    case AuthenticatedRequestFailureKind::credentialUnavailable:
        return "authenticated request failed: no usable access token";
    }
    return "authenticated request failed";
}

} // namespace ovrel
