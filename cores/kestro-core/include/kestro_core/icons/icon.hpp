#pragma once

#include <cstdint>

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"

namespace kestro_core::toolkit {
class Painter;
}

// The kit's icons: single-colour vector glyphs drawn from code on a 20 x 20 design grid.
namespace kestro_core::icons {

// One byte. Ids 0 to 229 name icons; `None` (230) is the empty value of every optional
// icon field. Every byte is a valid value: 230 and above draw nothing.
enum class Icon : uint8_t {
    Home = 0,
    Search = 1,
    ChevronLeft = 2,
    ChevronRight = 3,
    ChevronUp = 4,
    ChevronDown = 5,
    ChevronsLeft = 6,
    ChevronsRight = 7,
    ChevronsUpDown = 8,
    ArrowLeft = 9,
    ArrowRight = 10,
    ArrowUp = 11,
    ArrowDown = 12,
    ArrowUpRight = 13,
    ArrowDownLeft = 14,
    CornerDownRight = 15,
    CornerUpLeft = 16,
    ExternalLink = 17,
    MoreHorizontal = 18,
    MoreVertical = 19,
    Move = 20,
    GripVertical = 21,
    GripHorizontal = 22,
    Maximize = 23,
    Minimize = 24,
    Fullscreen = 25,
    StackedSquares = 26,
    SignIn = 27,
    SignOut = 28,
    Compass = 29,

    Plus = 74,
    Minus = 75,
    Cross = 76,
    Undo = 77,
    Redo = 78,
    Copy = 79,
    Duplicate = 80,
    Trash = 81,
    Pencil = 82,
    Scissors = 83,
    Eraser = 84,
    MagicWand = 85,
    DiceFive = 86,
    BarSplit = 87,
    BarJoin = 88,
    BarAdd = 89,
    BarRemove = 90,
    Funnel = 91,
    SortArrows = 92,
    RotateClockwise = 93,
    AlignLeft = 94,
    AlignCenter = 95,
    AlignRight = 96,
    LetterT = 97,
    Palette = 98,
    Droplet = 99,

    Check = 131,
    InfoCircle = 132,
    WarningTriangle = 133,
    AlertCircle = 134,
    Eye = 135,
    EyeOff = 136,
    Lock = 137,
    LockOpen = 138,
    CheckCircle = 139,
    XCircle = 140,
    HelpCircle = 141,
    MinusCircle = 142,
    PlusCircle = 143,
    Ban = 144,
    Shield = 145,
    ShieldCheck = 146,
    ShieldAlert = 147,
    Key = 148,
    Fingerprint = 149,
    BadgeCheck = 150,
    Loader = 151,
    Hourglass = 152,

    None = 230,
};

// The number of drawn ids (0 to 229).
inline constexpr int ICON_COUNT = 230;

// Draws `icon` in `color` into the largest square centred in `rect` (one design unit is
// the square's side / 20 px). Returns whether an icon was drawn: false for 230 and above
// and for a rectangle with no positive, finite size or with a coordinate that is not finite.
bool paint_icon(Icon icon, const toolkit::Painter& painter, toolkit::Rect rect,
                toolkit::Color32 color);

} // namespace kestro_core::icons
