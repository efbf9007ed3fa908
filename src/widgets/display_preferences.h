#pragma once

namespace ovrel {

// What the user asked of the display: a text scale factor and whether animations should be switched
// off. Qt 6.4 reports neither, so the default provider answers 1.0 and "motion allowed"; a platform
// adapter or a test puts another provider in place.
class DisplayPreferences
{
public:
    virtual ~DisplayPreferences() = default;
    // 1.0 for the normal text size; a font size of 1 is drawn at this size.
    virtual double textScaleFactor() const = 0;
    virtual bool reduceMotion() const = 0;
};

// The provider in force.
const DisplayPreferences &displayPreferences();

// Fixed answers, for tests and for tools that render with given settings.
class FixedDisplayPreferences final : public DisplayPreferences
{
public:
    explicit FixedDisplayPreferences(double textScaleFactor = 1.0, bool reduceMotion = false)
        : m_textScaleFactor(textScaleFactor), m_reduceMotion(reduceMotion)
    {
    }
    double textScaleFactor() const override { return m_textScaleFactor; }
    bool reduceMotion() const override { return m_reduceMotion; }

private:
    double m_textScaleFactor;
    bool m_reduceMotion;
};

// Puts `preferences` in force until it goes out of scope; the previous provider then returns.
// `preferences` must outlive the override.
class ScopedDisplayPreferences
{
public:
    explicit ScopedDisplayPreferences(const DisplayPreferences &preferences);
    ~ScopedDisplayPreferences();
    ScopedDisplayPreferences(const ScopedDisplayPreferences &) = delete;
    ScopedDisplayPreferences &operator=(const ScopedDisplayPreferences &) = delete;

private:
    const DisplayPreferences *m_previous;
};

} // namespace ovrel
