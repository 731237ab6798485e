#pragma once

#include <string>
#include <string_view>
#include <vector>

// Turns UTF-8 text that was mixed up by any number of rounds of "UTF-8 bytes
// sent by a client that declared a single-byte character set, read by the
// server in that set and stored as UTF-8" back into what was written, in any
// script, part by part where a value holds correct and mixed-up text side by
// side ("VocÃª nÃ£o" for "Você não", "Ð¼Ð¸Ñ€" for "мир", "ÃƒÂ©" for "é",
// "РџСЂРёРІРµС‚" for "Привет").
//
// The families (client character sets, named as the server names them) are
// latin1 (the server's latin1 is Windows-1252; its ISO-8859-1 readings of
// 0x80 to 0x9F are undone as well), cp1251, cp1250, latin2, latin5, cp1257,
// latin7, greek, cp1256, hebrew, koi8r, koi8u, cp866, cp852, cp850 and
// macroman, each read exactly as the server reads it. Layers of different
// families may lie on one another (cp1251 over latin1).
//
// A part is repaired only where the result reads as more plausible written
// language than what stands there; ambiguous text is left alone, and correct
// text of any script stays as it is. A byte the server stored as "?" is lost:
// such a part cannot be decoded and stays. Text that is not well-formed
// UTF-8 comes back unchanged. Pure and safe to call from any thread.
//
// A value that is a PHP-serialized value as a whole, or a JSON document, is
// repaired inside its strings and stays valid (see RepairMojibakeExplained).
std::string RepairMojibake(std::string_view text);

// What a repair may undo.
struct MojibakeOptions {
    // Only the mix-ups of this client character set, as the server names it
    // ("cp1251"; "latin1" for Windows-1252 and ISO-8859-1), e.g. the set a
    // column's values were written through. Empty: every family. A name that
    // is no family (MojibakeFamilies) throws kelmora::EConvertError.
    std::string family;
};

std::string RepairMojibake(std::string_view text, const MojibakeOptions &options);

// The families RepairMojibake undoes, by the server's names, in the order it
// prefers where two read a text alike.
std::vector<std::string_view> MojibakeFamilies();

// Where the repaired strings of a value were.
enum class MojibakeContainer {
    Text,       // the value is plain text
    Serialized, // a PHP-serialized value, repaired string by string
    Json,       // a JSON document, repaired inside its strings
};

// One family a repair undid, and how many layers of it. Where parts of a
// value (or strings of a container) were mixed up a different number of
// times, `layers` is the most any part held.
struct MojibakeLayers {
    std::string family;
    int layers = 0;

    bool operator==(const MojibakeLayers &) const = default;
};

// A value's repair and how it came about.
struct MojibakeRepair {
    // The repaired value; the value itself where nothing was repaired.
    std::string text;
    bool changed = false;
    // The families undone, outermost layer first.
    std::vector<MojibakeLayers> families;
    // Where the repaired strings were (Text unless the value is a PHP-
    // serialized value or a JSON document).
    MojibakeContainer container = MojibakeContainer::Text;
    // The value looks PHP-serialized and holds mixed-up text, but parses
    // neither with its lengths as stored nor with those it had before it was
    // mixed up: it is left as it is (`changed` is false). Callers count
    // such values and keep a few as examples.
    bool serializedNotRepaired = false;
    // The value holds, repaired or not, a sequence the server stored with
    // "?" for a byte its family holds no character for ("рџ?Ђ" for an emoji
    // through cp1251), in a family the repair undid or the one given: it
    // lost bytes before it was read, and no repair brings them back. The
    // rest of it is repaired as any value is.
    bool lostBytes = false;
    // A short account for people, empty where nothing changed: the families
    // with their layer counts, then the container: "latin1 ×2",
    // "cp1251, latin1", "latin1 in serialized data", "cp1250 in JSON".
    // "serialized, not repaired" where serializedNotRepaired is set.
    std::string how;
};

// RepairMojibake with its account.
//
// PHP-serialized values (a whole value such as a:1:{s:3:"key";s:5:"value";},
// as WordPress keeps in wp_options) are repaired string by string: each
// s:N:"..."; gets its repair and N recomputed in bytes, and a string that is
// itself serialized is repaired the same way within. Array keys, integers,
// floats, booleans, NULL, object class names and property names, C: payloads,
// enums and r:/R: references are kept byte for byte. Where the value does not
// parse with its lengths as stored, it was mixed up after it was serialized:
// it is repaired as a whole and kept if it then parses with those lengths.
// A value that parsed before its repair parses after it.
//
// JSON documents (text that parses as JSON, with an object, array or string
// at the top) are repaired inside their strings only: a string's characters
// written as \u escapes ("Nicol\u00c3\u00a1s", as PHP writes) or literally
// are repaired alike, and written back in the style found (escapes stay
// escapes, in the same case of hex digits; literals stay literal). Nothing
// outside the strings that change is rewritten.
MojibakeRepair RepairMojibakeExplained(std::string_view text, const MojibakeOptions &options = {});
