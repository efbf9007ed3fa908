#include "widgets/display_preferences.h"

namespace ovrel {
namespace {

const DisplayPreferences &defaultPreferences()
{
    static const FixedDisplayPreferences preferences;
    return preferences;
}

const DisplayPreferences *current = nullptr;

} // namespace

const DisplayPreferences &displayPreferences()
{
    return current ? *current : defaultPreferences();
}

ScopedDisplayPreferences::ScopedDisplayPreferences(const DisplayPreferences &preferences)
    : m_previous(current)
{
    current = &preferences;
}

ScopedDisplayPreferences::~ScopedDisplayPreferences()
{
    current = m_previous;
}

} // namespace ovrel
