// One pugixml document with load, save and a few append helpers.
// Readers navigate `doc` directly through pugixml's node interface.
#pragma once

#include <pugixml.hpp>
#include <string>

#include "platform/Files.h"

// The largest XML file read: far above any file of the system.
constexpr size_t kMaxXmlBytes = 32u << 20;

class XMLParser {
public:
    pugi::xml_parse_result result;
    pugi::xml_document doc;
    // After a failed load of a file that is there but cannot be opened or read: the reason
    // (CannotReadReason's, or too large); empty otherwise. Such a load has the status
    // io_error: only a file that is not there at all is file_not_found.
    std::string openError;

    // Why the last load failed, for a warning: openError, else the parser's complaint.
    std::string Problem() const;

    // 1 when the file parsed cleanly, else 0 (the document is left as pugixml leaves it).
    // A file over kMaxXmlBytes is not read and gets a warning on stderr.
    int LoadFile(const std::string& path);
    // The same for a file the program cannot do without: no warning, but on 0 `why` says
    // what was wrong (too large, or the parser's complaint and where), so the caller can end
    // the program with one line.
    int LoadFile(const std::string& path, std::string& why);

    // Writes the document indented with tabs. The file is written to a temporary file in
    // the same folder, flushed and renamed over the old one, so a failed save never leaves
    // a half-written file. Returns 1 when the file was written, else 0. `refused`, when given,
    // tells a save the card gate held back (it has said why; the caller says nothing more)
    // from one that failed, as WriteFileAtomic's does; the same for the two below.
    int SaveFile(const std::string& path, bool* refused = nullptr);
    // The same for a file that must be new (WriteNewFileAtomic): a file of that name, also one
    // made since the caller chose it, is never replaced; `taken` is set then, nothing is said.
    int SaveNewFile(const std::string& path, bool* taken, bool* refused = nullptr);

    // Like SaveFile, but refuses to replace an existing file that does not parse: that file
    // is kept aside as "<path>.broken" (with a warning on stderr) before the new one is written;
    // when that name is taken by an earlier copy, "<path>.broken2" up to "<path>.broken9".
    // An empty (or blank) existing file is simply replaced. When the broken file cannot be
    // kept aside nothing is written and 0 is returned.
    int SaveFileKeepBroken(const std::string& path, bool* refused = nullptr);
    // The first half of SaveFileKeepBroken: an existing file that does not parse (or is too
    // large to load) is renamed aside (with a warning on stderr). 1 when `path` is now free to
    // write or remove: missing, readable, blank, or kept aside; 0 when a broken file could not
    // be kept, or the card gate held the change back before the file was looked at (`refused`;
    // the gate has named `path` with `done`, what the caller's change would have done, as it
    // said why). The file is looked at, read and renamed through its folder opened on the card
    // (OpenFolderOnCard), never by path: a card folder whose mount went after the gate is the
    // bare mount point, where an unreadable file of the card's would be missed.
    static int KeepAsideIfBroken(const std::string& path, bool* refused = nullptr, const char* done = "written");
    // True for file content that holds no element: nothing but blanks and at most the XML
    // declaration our saves write. Such a file reads as an empty document, not a broken one.
    static bool BlankDocument(const std::string& content);

    pugi::xml_node AppendChild(const std::string& name);
    pugi::xml_node AppendChild(pugi::xml_node parent, const std::string& name);
    pugi::xml_node AppendChildString(pugi::xml_node parent, const std::string& name, const std::string& text);
    pugi::xml_node AppendChildInt(pugi::xml_node parent, const std::string& name, int value);
    pugi::xml_node AppendChildFloat(pugi::xml_node parent, const std::string& name, float value);
    static int ChildrenSize(pugi::xml_node node, const std::string& name);
    static void AddChildAttributeString(pugi::xml_node node, const std::string& name, const std::string& value);
    static void AddChildAttributeInt(pugi::xml_node node, const std::string& name, int value);

private:
    int Load(const std::string& path, std::string* why);
    // The document as SaveFile writes it.
    std::string Text() const;
};
