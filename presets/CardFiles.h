// Every file the preset system writes or removes on the card goes through here: a document is
// written to a temporary file in its folder and renamed over the old one (an old file that
// does not parse is kept aside first, never overwritten), a text file the same way, and a
// removal is one std::filesystem call. No shell is involved anywhere.
//
// Tests make any single write or removal fail through `faultHook` and check that what is left
// on the card is consistent; the hook is set before the code under test runs and cleared after.
#pragma once

#include "core/XMLParser.h"

#include <functional>
#include <string>

class CardFiles {
public:
    // True when the document is now in `path`. `refused`, when given, is set when the card
    // gate held it back and has said why, as WriteFileAtomic sets it; the same for Write.
    static bool Save(XMLParser& doc, const std::string& path, bool* refused = nullptr);
    // The same for a file that must be new (XMLParser::SaveNewFile): `taken` is set where a
    // file of that name is there, which stays as it is.
    static bool SaveNew(XMLParser& doc, const std::string& path, bool* taken, bool* refused = nullptr);
    // True when `data` is now in `path`.
    static bool Write(const std::string& path, const std::string& data, bool* refused = nullptr);
    // The same for a file that must be new (WriteNewFileAtomic), as SaveNew.
    static bool WriteNew(const std::string& path, const std::string& data, bool* taken, bool* refused = nullptr);
    // True when the file is gone (also when it was never there).
    static bool Remove(const std::string& path);

    // Asked before each operation ("save", "write" or "remove" and the path); false makes the
    // operation fail without touching the card. Null: every operation runs.
    static std::function<bool(const std::string& op, const std::string& path)> faultHook;
};
