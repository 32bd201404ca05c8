// The 28 callbacks of VESSEL2, by slot: the one table of their names that the
// host's defaults, the validator and the tests share.
#pragma once

#include <array>
#include <string_view>

namespace vhost {

inline constexpr int kCallbackSlots = 28;

inline constexpr std::array<const char*, kCallbackSlots> kCallbackNames = {
    "clbkSetClassCaps",        //  0
    "clbkSaveState",           //  1
    "clbkLoadStateEx",         //  2
    "clbkSetStateEx",          //  3
    "clbkPostCreation",        //  4
    "clbkFocusChanged",        //  5
    "clbkPreStep",             //  6
    "clbkPostStep",            //  7
    "clbkPlaybackEvent",       //  8
    "clbkVisualCreated",       //  9
    "clbkVisualDestroyed",     // 10
    "clbkDrawHUD",             // 11
    "clbkRCSMode",             // 12
    "clbkADCtrlMode",          // 13
    "clbkHUDMode",             // 14
    "clbkMFDMode",             // 15
    "clbkNavMode",             // 16
    "clbkDockEvent",           // 17
    "clbkAnimate",             // 18
    "clbkConsumeDirectKey",    // 19
    "clbkConsumeBufferedKey",  // 20
    "clbkLoadGenericCockpit",  // 21
    "clbkLoadPanel",           // 22
    "clbkPanelMouseEvent",     // 23
    "clbkPanelRedrawEvent",    // 24
    "clbkLoadVC",              // 25
    "clbkVCMouseEvent",        // 26
    "clbkVCRedrawEvent",       // 27
};

// The slot of a callback name, or -1.
constexpr int CallbackSlot(std::string_view name) {
    for (int i = 0; i < kCallbackSlots; ++i) {
        if (name == kCallbackNames[i]) return i;
    }
    return -1;
}

}  // namespace vhost
