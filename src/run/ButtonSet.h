#pragma once

#include <cstdint>

namespace run {

// The three push buttons of the main window.
enum class Button {
    Open,   // Command1
    Abort,  // Command3
    Reset,  // Command4
};

// The enabled state of the main window's run controls.
struct ButtonSet {
    bool open = false;    // Command1
    bool abort = false;   // Command3
    bool reset = false;   // Command4
    bool option = false;  // Check1, the line-break option, and with it Check2 to Check5
    friend constexpr bool operator==(const ButtonSet&, const ButtonSet&) = default;
};

constexpr bool isEnabled(const ButtonSet& set, Button button) {
    switch (button) {
        case Button::Open:
            return set.open;
        case Button::Abort:
            return set.abort;
        case Button::Reset:
            return set.reset;
    }
    return false;
}

// The three button sets: idle (ResetRun), busy (ShowBusyButtons) and finished (ShowDoneButtons).
inline constexpr ButtonSet kIdleButtons{
    .open = true, .abort = false, .reset = false, .option = true};
inline constexpr ButtonSet kBusyButtons{
    .open = false, .abort = true, .reset = false, .option = false};
inline constexpr ButtonSet kDoneButtons{
    .open = false, .abort = false, .reset = true, .option = true};

// The painted face of a push button, as red, green and blue.
struct FaceColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend constexpr bool operator==(const FaceColour&, const FaceColour&) = default;
};

inline constexpr FaceColour kEnabledFace{0xC0, 0xFF, 0xC0};   // pale green
inline constexpr FaceColour kDisabledFace{0xE0, 0xE0, 0xE0};  // light grey

// PaintButtons' rule: the face colour of an enabled or a disabled button.
constexpr FaceColour faceColourFor(bool enabled) {
    return enabled ? kEnabledFace : kDisabledFace;
}

}  // namespace run
