/*
 * Turns key names, SDL keycodes, SDL scancodes and typed characters into the one Key enum, and a
 * Key back into a name. A single table of names serves both directions: a hash map built from it
 * on first use answers name lookups, and a scan of the table itself finds the name of a key.
 * Keycodes and scancodes go through arithmetic on consecutive runs first and a switch for the
 * rest. For shortcuts, key_in_layout puts the pieces together, trying the typed character, then
 * the key SDL named, then the Latin character, and last the physical place. Key::None stands for
 * no match throughout, except that a failed name lookup gives nullopt.
 */
#include "app/toolkit/keys.h"

#include <SDL.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "app/toolkit/layout_key.h"

namespace hm::app::toolkit {

namespace {

// One spelling of a key. The order of the rows in the table matters, since key_name returns the
// first row of a key: put the preferred spelling first and the aliases after it.
struct KeyName {
    // Points to a string literal, which lives as long as the program, so views of it can be map
    // keys and return values without a copy.
    const char* name;
    Key key;
};

// Every name of one group names the same key.
constexpr KeyName kKeyNames[] = {
    {"ArrowDown", Key::ArrowDown},
    {"Down", Key::ArrowDown},
    {"⏷", Key::ArrowDown},
    {"ArrowLeft", Key::ArrowLeft},
    {"Left", Key::ArrowLeft},
    {"⏴", Key::ArrowLeft},
    {"ArrowRight", Key::ArrowRight},
    {"Right", Key::ArrowRight},
    {"⏵", Key::ArrowRight},
    {"ArrowUp", Key::ArrowUp},
    {"Up", Key::ArrowUp},
    {"⏶", Key::ArrowUp},
    {"Escape", Key::Escape},
    {"Esc", Key::Escape},
    {"Tab", Key::Tab},
    {"Backspace", Key::Backspace},
    {"Enter", Key::Enter},
    {"Return", Key::Enter},
    {"NumpadEnter", Key::Enter},
    {"Space", Key::Space},
    {"Insert", Key::Insert},
    {"Delete", Key::Delete},
    {"Home", Key::Home},
    {"End", Key::End},
    {"PageUp", Key::PageUp},
    {"PageDown", Key::PageDown},
    {"Copy", Key::Copy},
    {"Cut", Key::Cut},
    {"Paste", Key::Paste},
    {"Colon", Key::Colon},
    {":", Key::Colon},
    {"Comma", Key::Comma},
    {",", Key::Comma},
    {"NumpadComma", Key::Comma},
    {"Backslash", Key::Backslash},
    {"\\", Key::Backslash},
    {"Slash", Key::Slash},
    {"/", Key::Slash},
    {"NumpadDivide", Key::Slash},
    {"Pipe", Key::Pipe},
    {"|", Key::Pipe},
    {"Questionmark", Key::Questionmark},
    {"?", Key::Questionmark},
    {"Exclamationmark", Key::Exclamationmark},
    {"!", Key::Exclamationmark},
    {"OpenBracket", Key::OpenBracket},
    {"BracketLeft", Key::OpenBracket},
    {"[", Key::OpenBracket},
    {"CloseBracket", Key::CloseBracket},
    {"BracketRight", Key::CloseBracket},
    {"]", Key::CloseBracket},
    {"OpenCurlyBracket", Key::OpenCurlyBracket},
    {"{", Key::OpenCurlyBracket},
    {"CloseCurlyBracket", Key::CloseCurlyBracket},
    {"}", Key::CloseCurlyBracket},
    {"Backtick", Key::Backtick},
    {"Backquote", Key::Backtick},
    {"Grave", Key::Backtick},
    {"`", Key::Backtick},
    {"Minus", Key::Minus},
    {"-", Key::Minus},
    {"−", Key::Minus},
    {"NumpadSubtract", Key::Minus},
    {"Period", Key::Period},
    {".", Key::Period},
    {"NumpadDecimal", Key::Period},
    {"Plus", Key::Plus},
    {"+", Key::Plus},
    {"NumpadAdd", Key::Plus},
    {"Equals", Key::Equals},
    {"Equal", Key::Equals},
    {"=", Key::Equals},
    {"NumpadEqual", Key::Equals},
    {"Semicolon", Key::Semicolon},
    {"Quote", Key::Quote},
    {"'", Key::Quote},
    {"0", Key::Num0},
    {"Digit0", Key::Num0},
    {"Numpad0", Key::Num0},
    {"1", Key::Num1},
    {"Digit1", Key::Num1},
    {"Numpad1", Key::Num1},
    {"2", Key::Num2},
    {"Digit2", Key::Num2},
    {"Numpad2", Key::Num2},
    {"3", Key::Num3},
    {"Digit3", Key::Num3},
    {"Numpad3", Key::Num3},
    {"4", Key::Num4},
    {"Digit4", Key::Num4},
    {"Numpad4", Key::Num4},
    {"5", Key::Num5},
    {"Digit5", Key::Num5},
    {"Numpad5", Key::Num5},
    {"6", Key::Num6},
    {"Digit6", Key::Num6},
    {"Numpad6", Key::Num6},
    {"7", Key::Num7},
    {"Digit7", Key::Num7},
    {"Numpad7", Key::Num7},
    {"8", Key::Num8},
    {"Digit8", Key::Num8},
    {"Numpad8", Key::Num8},
    {"9", Key::Num9},
    {"Digit9", Key::Num9},
    {"Numpad9", Key::Num9},
    {"A", Key::A},
    {"a", Key::A},
    {"KeyA", Key::A},
    {"B", Key::B},
    {"b", Key::B},
    {"KeyB", Key::B},
    {"C", Key::C},
    {"c", Key::C},
    {"KeyC", Key::C},
    {"D", Key::D},
    {"d", Key::D},
    {"KeyD", Key::D},
    {"E", Key::E},
    {"e", Key::E},
    {"KeyE", Key::E},
    {"F", Key::F},
    {"f", Key::F},
    {"KeyF", Key::F},
    {"G", Key::G},
    {"g", Key::G},
    {"KeyG", Key::G},
    {"H", Key::H},
    {"h", Key::H},
    {"KeyH", Key::H},
    {"I", Key::I},
    {"i", Key::I},
    {"KeyI", Key::I},
    {"J", Key::J},
    {"j", Key::J},
    {"KeyJ", Key::J},
    {"K", Key::K},
    {"k", Key::K},
    {"KeyK", Key::K},
    {"L", Key::L},
    {"l", Key::L},
    {"KeyL", Key::L},
    {"M", Key::M},
    {"m", Key::M},
    {"KeyM", Key::M},
    {"N", Key::N},
    {"n", Key::N},
    {"KeyN", Key::N},
    {"O", Key::O},
    {"o", Key::O},
    {"KeyO", Key::O},
    {"P", Key::P},
    {"p", Key::P},
    {"KeyP", Key::P},
    {"Q", Key::Q},
    {"q", Key::Q},
    {"KeyQ", Key::Q},
    {"R", Key::R},
    {"r", Key::R},
    {"KeyR", Key::R},
    {"S", Key::S},
    {"s", Key::S},
    {"KeyS", Key::S},
    {"T", Key::T},
    {"t", Key::T},
    {"KeyT", Key::T},
    {"U", Key::U},
    {"u", Key::U},
    {"KeyU", Key::U},
    {"V", Key::V},
    {"v", Key::V},
    {"KeyV", Key::V},
    {"W", Key::W},
    {"w", Key::W},
    {"KeyW", Key::W},
    {"X", Key::X},
    {"x", Key::X},
    {"KeyX", Key::X},
    {"Y", Key::Y},
    {"y", Key::Y},
    {"KeyY", Key::Y},
    {"Z", Key::Z},
    {"z", Key::Z},
    {"KeyZ", Key::Z},
    {"F1", Key::F1},
    {"F2", Key::F2},
    {"F3", Key::F3},
    {"F4", Key::F4},
    {"F5", Key::F5},
    {"F6", Key::F6},
    {"F7", Key::F7},
    {"F8", Key::F8},
    {"F9", Key::F9},
    {"F10", Key::F10},
    {"F11", Key::F11},
    {"F12", Key::F12},
    {"F13", Key::F13},
    {"F14", Key::F14},
    {"F15", Key::F15},
    {"F16", Key::F16},
    {"F17", Key::F17},
    {"F18", Key::F18},
    {"F19", Key::F19},
    {"F20", Key::F20},
    {"F21", Key::F21},
    {"F22", Key::F22},
    {"F23", Key::F23},
    {"F24", Key::F24},
    {"F25", Key::F25},
    {"F26", Key::F26},
    {"F27", Key::F27},
    {"F28", Key::F28},
    {"F29", Key::F29},
    {"F30", Key::F30},
    {"F31", Key::F31},
    {"F32", Key::F32},
    {"F33", Key::F33},
    {"F34", Key::F34},
    {"F35", Key::F35},
    {"BrowserBack", Key::BrowserBack},
    {"BrowserForward", Key::BrowserForward},
    {"BrowserRefresh", Key::BrowserRefresh},
    {"BrowserSearch", Key::BrowserSearch},
    {"BrowserHome", Key::BrowserHome},
    {"BrowserFavorites", Key::BrowserFavorites},
    {"BrowserStop", Key::BrowserStop},
    {"MediaPlayPause", Key::MediaPlayPause},
    {"MediaTrackNext", Key::MediaTrackNext},
    {"MediaTrackPrevious", Key::MediaTrackPrevious},
    {"MediaStop", Key::MediaStop},
    {"AudioVolumeMute", Key::AudioVolumeMute},
    {"AudioVolumeDown", Key::AudioVolumeDown},
    {"AudioVolumeUp", Key::AudioVolumeUp},
    {"LaunchMail", Key::LaunchMail},
    {"LaunchApp1", Key::LaunchApp1},
    {"LaunchApp2", Key::LaunchApp2},
    {"ShiftLeft", Key::ShiftLeft},
    {"ShiftRight", Key::ShiftRight},
    {"ControlLeft", Key::ControlLeft},
    {"ControlRight", Key::ControlRight},
    {"AltLeft", Key::AltLeft},
    {"AltRight", Key::AltRight},
    {"IntlBackslash", Key::IntlBackslash},
    {"CapsLock", Key::CapsLock},
    {"NumLock", Key::NumLock},
    {"ScrollLock", Key::ScrollLock},
    {"PrintScreen", Key::PrintScreen},
    {"Pause", Key::Pause},
    {"Eject", Key::Eject},
    {"Help", Key::Help},
    {"Power", Key::Power},
    {"Clear", Key::Clear},
    {"MetaLeft", Key::MetaLeft},
    {"SuperLeft", Key::MetaLeft},
    {"OSLeft", Key::MetaLeft},
    {"MetaRight", Key::MetaRight},
    {"SuperRight", Key::MetaRight},
    {"OSRight", Key::MetaRight},
    {"ContextMenu", Key::ContextMenu},
    {"Menu", Key::ContextMenu},
    {"Apps", Key::ContextMenu},
    {"Fn", Key::Fn},
    {"FnLock", Key::Fn},
    {"Globe", Key::Fn},
    {"Sleep", Key::Sleep},
    {"Standby", Key::Sleep},
};

// Builds the lookup map on the first call and hands out the same one afterwards. The map is on the
// heap and never deleted, so a lookup made while static objects are being destroyed still finds
// it.
const std::unordered_map<std::string_view, Key>& name_map() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, Key>();
        // emplace leaves an existing entry alone, so if a spelling were listed twice the earlier
        // row would win, which is also the row key_name would meet first.
        for (const auto& kn : kKeyNames) m->emplace(kn.name, kn.key);
        return m;
    }();
    return *map;
}

}  // namespace

// Matches the whole name exactly, case included: "a" and "A" both work because both are listed,
// while "escape" gives nullopt. "None" and ";" have no row either, so the fallback text of
// key_name does not read back as a key.
std::optional<Key> key_from_name(std::string_view name) {
    const auto& m = name_map();
    auto it = m.find(name);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

// Walks the table from the top and returns the first spelling, so Key::ArrowDown gives "ArrowDown"
// and not "Down", and Key::Num0 gives "0". The scan is linear in the table; the map cannot help
// here, as it goes from name to key and keeps no order.
std::string_view key_name(Key key) {
    for (const auto& kn : kKeyNames)
        if (kn.key == key) return kn.name;
    // Reached by Key::None and by a key that has no row in the table.
    return "None";
}

// Reads the keycode `kc` first and falls back on the scancode `sc` for one key only. The ranges
// come before the switch so that long runs need no case of their own; each of them relies on the
// matching Key values being consecutive and in the same order as SDL's.
Key key_from_sdl(int32_t kc, int sc) {
    // SDL's letter codes are the lowercase ASCII ones, so SDLK_c is 2 past SDLK_a and lands on
    // Key::A + 2, which is Key::C. Inserting a value between Key::A and Key::Z would shift every
    // letter after it.
    if (kc >= SDLK_a && kc <= SDLK_z) return Key(uint16_t(Key::A) + (kc - SDLK_a));
    if (kc >= SDLK_0 && kc <= SDLK_9) return Key(uint16_t(Key::Num0) + (kc - SDLK_0));
    // The run starts at 1 because SDL places the keypad's 0 after its 9; SDLK_KP_0 has its own
    // case below. Keypad digits give the same keys as the digit row, as the "Numpad1" names do.
    if (kc >= SDLK_KP_1 && kc <= SDLK_KP_9) return Key(uint16_t(Key::Num1) + (kc - SDLK_KP_1));
    // SDL's function key codes come in two separate runs, F1 to F12 and F13 to F24, so one
    // subtraction cannot cover both. F25 to F35 can be looked up by name but do not come out of
    // this function.
    if (kc >= SDLK_F1 && kc <= SDLK_F12) return Key(uint16_t(Key::F1) + (kc - SDLK_F1));
    if (kc >= SDLK_F13 && kc <= SDLK_F24) return Key(uint16_t(Key::F13) + (kc - SDLK_F13));
    switch (kc) {
        case SDLK_KP_0:
            return Key::Num0;
        case SDLK_DOWN:
            return Key::ArrowDown;
        case SDLK_LEFT:
            return Key::ArrowLeft;
        case SDLK_RIGHT:
            return Key::ArrowRight;
        case SDLK_UP:
            return Key::ArrowUp;
        case SDLK_ESCAPE:
            return Key::Escape;
        case SDLK_TAB:
            return Key::Tab;
        case SDLK_BACKSPACE:
            return Key::Backspace;
        case SDLK_RETURN:
        // The main Return, the second Return and the keypad's Enter are one key here, so a
        // shortcut on Enter cannot tell them apart. The names "Return" and "NumpadEnter" fold
        // together in the same way.
        case SDLK_RETURN2:
        case SDLK_KP_ENTER:
            return Key::Enter;
        case SDLK_SPACE:
            return Key::Space;
        case SDLK_INSERT:
            return Key::Insert;
        case SDLK_DELETE:
            return Key::Delete;
        case SDLK_HOME:
            return Key::Home;
        case SDLK_END:
            return Key::End;
        case SDLK_PAGEUP:
            return Key::PageUp;
        case SDLK_PAGEDOWN:
            return Key::PageDown;
        case SDLK_COPY:
            return Key::Copy;
        case SDLK_CUT:
            return Key::Cut;
        case SDLK_PASTE:
            return Key::Paste;
        case SDLK_COLON:
            return Key::Colon;
        case SDLK_COMMA:
        case SDLK_KP_COMMA:
            return Key::Comma;
        case SDLK_BACKSLASH:
            return Key::Backslash;
        case SDLK_SLASH:
        case SDLK_KP_DIVIDE:
            return Key::Slash;
        // Only the keypad's own bar and brace codes are matched in this switch. A '|', '{' or '}'
        // typed as a character gets its key through key_of_character instead.
        case SDLK_KP_VERTICALBAR:
            return Key::Pipe;
        case SDLK_QUESTION:
            return Key::Questionmark;
        case SDLK_EXCLAIM:
            return Key::Exclamationmark;
        case SDLK_LEFTBRACKET:
            return Key::OpenBracket;
        case SDLK_RIGHTBRACKET:
            return Key::CloseBracket;
        case SDLK_KP_LEFTBRACE:
            return Key::OpenCurlyBracket;
        case SDLK_KP_RIGHTBRACE:
            return Key::CloseCurlyBracket;
        case SDLK_BACKQUOTE:
            return Key::Backtick;
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            return Key::Minus;
        case SDLK_PERIOD:
        case SDLK_KP_PERIOD:
            return Key::Period;
        case SDLK_PLUS:
        case SDLK_KP_PLUS:
            return Key::Plus;
        case SDLK_EQUALS:
        case SDLK_KP_EQUALS:
            return Key::Equals;
        case SDLK_SEMICOLON:
            return Key::Semicolon;
        case SDLK_QUOTE:
            return Key::Quote;
        case SDLK_AC_BACK:
            return Key::BrowserBack;
        case SDLK_AC_FORWARD:
            return Key::BrowserForward;
        case SDLK_AC_REFRESH:
            return Key::BrowserRefresh;
        case SDLK_AC_SEARCH:
            return Key::BrowserSearch;
        case SDLK_AC_HOME:
            return Key::BrowserHome;
        case SDLK_AC_BOOKMARKS:
            return Key::BrowserFavorites;
        case SDLK_AC_STOP:
            return Key::BrowserStop;
        case SDLK_AUDIOPLAY:
            return Key::MediaPlayPause;
        case SDLK_AUDIONEXT:
            return Key::MediaTrackNext;
        case SDLK_AUDIOPREV:
            return Key::MediaTrackPrevious;
        case SDLK_AUDIOSTOP:
            return Key::MediaStop;
        // SDL has one mute code among its audio keys and another beside the volume keys; both mean
        // the same here.
        case SDLK_AUDIOMUTE:
        case SDLK_MUTE:
            return Key::AudioVolumeMute;
        case SDLK_VOLUMEDOWN:
            return Key::AudioVolumeDown;
        case SDLK_VOLUMEUP:
            return Key::AudioVolumeUp;
        case SDLK_MAIL:
            return Key::LaunchMail;
        case SDLK_LSHIFT:
            return Key::ShiftLeft;
        case SDLK_RSHIFT:
            return Key::ShiftRight;
        case SDLK_LCTRL:
            return Key::ControlLeft;
        case SDLK_RCTRL:
            return Key::ControlRight;
        case SDLK_LALT:
            return Key::AltLeft;
        case SDLK_RALT:
            return Key::AltRight;
        case SDLK_LGUI:
            return Key::MetaLeft;
        case SDLK_RGUI:
            return Key::MetaRight;
        case SDLK_CAPSLOCK:
            return Key::CapsLock;
        // SDL uses one code for Num Lock and for the Clear key that sits in its place on Mac
        // keyboards, so this code reads as NumLock there too. SDLK_CLEAR is a separate code with
        // its own case.
        case SDLK_NUMLOCKCLEAR:
            return Key::NumLock;
        case SDLK_SCROLLLOCK:
            return Key::ScrollLock;
        case SDLK_PRINTSCREEN:
            return Key::PrintScreen;
        case SDLK_PAUSE:
            return Key::Pause;
        case SDLK_EJECT:
            return Key::Eject;
        case SDLK_HELP:
            return Key::Help;
        case SDLK_POWER:
            return Key::Power;
        case SDLK_CLEAR:
            return Key::Clear;
        case SDLK_APPLICATION:
        case SDLK_MENU:
            return Key::ContextMenu;
        case SDLK_SLEEP:
            return Key::Sleep;
        default:
            // Leaves the switch instead of returning, so that the scancode check below still gets
            // its turn.
            break;
    }
    // This is the extra key beside the left Shift on ISO keyboards. Its keycode depends on the
    // layout, so the place is asked only when the keycode matched nothing: where it types '<' the
    // result is IntlBackslash, but where its keycode is a backslash the switch has already
    // returned Backslash.
    if (sc == SDL_SCANCODE_NONUSBACKSLASH) return Key::IntlBackslash;
    return Key::None;
}

namespace {

// Finds the key for one ASCII character by using it as a one-letter name in the table. Both cases
// of a letter are listed, so 'K' and 'k' give Key::K. A character without a row, such as '@' or
// '#', gives None, which lets key_in_layout go on to its next source.
Key key_of_character(char character) {
    // The semicolon's only name is "Semicolon"; a space is Space already.
    if (character == ';') return Key::Semicolon;
    // Lets through '!' to '~' only. This drops 0, which means no character was typed, as well as
    // control characters and any byte beyond ASCII, whether char is signed or not.
    if (character <= ' ' || character > '~') return Key::None;
    // The view covers the local parameter, which is enough because the lookup ends before this
    // function returns and keeps nothing of it.
    return key_from_name(std::string_view(&character, 1)).value_or(Key::None);
}

}  // namespace

// Each source is asked only when those before it gave None, so the order is the rule. With '@' as
// the character and Num2 as `named`, the '@' has no key and the result is Num2. With no character,
// no named key and 'q' as the Latin one, the result is Key::Q.
Key key_in_layout(const KeyReading& reading, Key named, int sdl_scancode) {
    // Goes ahead of `named` because the two can disagree: on a German layout Shift+7 types '/',
    // and while SDL names the 7 key, a shortcut on Slash should fire.
    if (const Key typed = key_of_character(reading.character); typed != Key::None) return typed;
    if (named != Key::None) return named;
    if (const Key latin = key_of_character(reading.latin); latin != Key::None) return latin;
    // The place counts only when there is no Latin layout to ask. With one present, a press it
    // could not read stays None and is not guessed from a US keyboard.
    if (!reading.has_latin_layout) return key_at_place(sdl_scancode);
    return Key::None;
}

// SDL scancodes stand for positions and are labelled as on a US keyboard, so the active layout has
// no effect on the result: the key right of Tab is Key::Q here even where it types 'a'.
Key key_at_place(int sc) {
    // SDL numbers these scancodes in alphabetical order and not in the order of the rows, so the
    // offset from A carries over directly to the Key letters.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return Key(uint16_t(Key::A) + (sc - SDL_SCANCODE_A));
    // As on the keypad, SDL's 0 follows its 9, so 0 is a case of the switch; taking it into this
    // range would give the value after Key::Num9.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return Key(uint16_t(Key::Num1) + (sc - SDL_SCANCODE_1));
    switch (sc) {
        case SDL_SCANCODE_0:
            return Key::Num0;
        case SDL_SCANCODE_MINUS:
            return Key::Minus;
        case SDL_SCANCODE_EQUALS:
            return Key::Equals;
        case SDL_SCANCODE_LEFTBRACKET:
            return Key::OpenBracket;
        case SDL_SCANCODE_RIGHTBRACKET:
            return Key::CloseBracket;
        case SDL_SCANCODE_BACKSLASH:
            return Key::Backslash;
        case SDL_SCANCODE_SEMICOLON:
            return Key::Semicolon;
        case SDL_SCANCODE_APOSTROPHE:
            return Key::Quote;
        case SDL_SCANCODE_GRAVE:
            return Key::Backtick;
        case SDL_SCANCODE_COMMA:
            return Key::Comma;
        case SDL_SCANCODE_PERIOD:
            return Key::Period;
        case SDL_SCANCODE_SLASH:
            return Key::Slash;
        default:
            // Space, arrows, function keys and the keypad end here. They do not depend on the
            // script of the layout, and key_from_sdl recognises them by keycode.
            return Key::None;
    }
}

}  // namespace hm::app::toolkit
