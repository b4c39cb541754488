#pragma once

#include "ui/system_color_scheme.h"

// A desktop whose preference the test sets; a change is announced like the portal announces one.
class FakeColorScheme : public SystemColorScheme {
public:
    explicit FakeColorScheme(std::optional<bool> dark = std::nullopt) : dark_(dark) {}
    std::optional<bool> prefersDark() const override { return dark_; }
    void set(std::optional<bool> dark)
    {
        dark_ = dark;
        Q_EMIT changed();
    }

private:
    std::optional<bool> dark_;
};
