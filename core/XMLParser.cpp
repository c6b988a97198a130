#include "core/XMLParser.h"

#include "platform/CardWriteGate.h"
#include "platform/Log.h"
#include "platform/NameLookup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// At most this many copies of one file are kept aside; then the file is no longer saved.
constexpr int kMaxAsideCopies = 9;

// "<name>.broken", or "<name>.broken2" .. "<name>.broken9" for the `n`-th copy kept aside.
std::string AsideName(const std::string& name, int n)
{
    return name + ".broken" + (n == 1 ? std::string() : std::to_string(n));
}

// Moves the file `name` of the open `folder` to the first of its aside names that is free
// there: a second broken file never replaces the first one kept, also one kept since the
// name was looked at (the rename never replaces). A name that cannot be looked up is not
// free. The name taken, or "" with `why` set where none was free or the rename failed.
std::string MoveAside(int folder, const std::string& name, std::string& why)
{
    why = std::strerror(EEXIST);
    for (int n = 1; n <= kMaxAsideCopies; ++n) {
        const std::string aside = AsideName(name, n);
        if (LookUpNameIn(folder, aside) != NameLookup::Free)
            continue;
        if (RenameNoReplace(folder, name.c_str(), aside.c_str()))
            return aside;
        if (errno != EEXIST) {
            why = std::strerror(errno);
            return std::string();
        }
    }
    return std::string();
}

// Whether the file `name` of the open `folder` holds what a load reads cleanly, or nothing:
// an empty file, or one with only the declaration our saves write (a flat document with no
// elements), is not broken. Nothing there, or no regular file, is nothing to keep.
bool ReadsOrIsAbsent(int folder, const std::string& name)
{
    std::string content;
    switch (ReadFileIn(folder, name, content, kMaxXmlBytes)) {
    case FileRead::Missing:
    case FileRead::NotRegular:
        return true;
    case FileRead::TooLarge:  // a load refuses it, so the program never read it
    case FileRead::Failed:
        return false;
    case FileRead::Read:
        break;
    }
    pugi::xml_document probe;
    const pugi::xml_parse_result parsed = probe.load_buffer(content.data(), content.size());
    return parsed || (parsed.status == pugi::status_no_document_element && XMLParser::BlankDocument(content));
}

}  // namespace

int XMLParser::LoadFile(const std::string& path)
{
    return Load(path, nullptr);
}

int XMLParser::LoadFile(const std::string& path, std::string& why)
{
    return Load(path, &why);
}

int XMLParser::Load(const std::string& path, std::string* why)
{
    // Only regular files that open are handed to the parser: a folder reports a bogus size
    // that would make it try to allocate the whole address space, and the parser reports any
    // file it cannot open (a permission refused, a link loop) as not found.
    openError.clear();
    bool missing = false;
    const std::string cannot = CannotReadReason(path, &missing);
    std::string tooLarge;
    if (!cannot.empty() || !ReadableRegularFile(path, kMaxXmlBytes, &tooLarge)) {
        doc.reset();
        result = pugi::xml_parse_result();
        result.status = missing ? pugi::status_file_not_found : pugi::status_io_error;
        openError = missing ? std::string() : cannot.empty() ? tooLarge : cannot;
        if (!why && !tooLarge.empty())
            LogWarning("%s is %s; not read", path.c_str(), tooLarge.c_str());
        if (why)
            *why = openError.empty() ? std::string(result.description()) : openError;
        return 0;
    }
    result = doc.load_file(path.c_str());
    if (result.status == pugi::status_ok)
        return 1;
    if (why)
        *why = std::string(result.description()) + " at offset " + std::to_string(static_cast<long long>(result.offset));
    return 0;
}

std::string XMLParser::Problem() const
{
    return openError.empty() ? std::string(result.description()) : openError;
}

std::string XMLParser::Text() const
{
    std::ostringstream ss;
    doc.save(ss, "\t", pugi::format_indent, pugi::encoding_auto);
    return ss.str();
}

int XMLParser::SaveFile(const std::string& path, bool* refused)
{
    return WriteFileAtomic(path, Text(), refused) ? 1 : 0;
}

int XMLParser::SaveNewFile(const std::string& path, bool* taken, bool* refused)
{
    return WriteNewFileAtomic(path, Text(), taken, refused) ? 1 : 0;
}

bool XMLParser::BlankDocument(const std::string& content)
{
    size_t start = content.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && content.compare(start, 5, "<?xml") == 0) {
        const size_t end = content.find("?>", start);
        if (end == std::string::npos)
            return false;
        start = content.find_first_not_of(" \t\r\n", end + 2);
    }
    return start == std::string::npos;
}

int XMLParser::KeepAsideIfBroken(const std::string& path, bool* refused, const char* done)
{
    const auto held = [refused] {
        if (refused)
            *refused = true;
        return 0;
    };
    if (refused)
        *refused = false;
    // Whether the file is there and reads is asked of the card itself, through its folder opened
    // on the card: at the bare mount point an unreadable file would be missed, and written over
    // once the card is mounted again. A mount that goes after the folder's check leaves every
    // look and the rename in the card's own folder.
    if (!CardWriteGate::Begin(path, done))
        return held();
    // Never write over a file we could not keep.
    const auto notKept = [&path](const std::string& why) {
        std::fprintf(stderr, "lumagen: warning: %s could not be read and could not be kept aside (%s); not saved\n",
                     path.c_str(), why.c_str());
        return 0;
    };
    bool offCard = false;
    const FileHandle folder = OpenFolderOnCard(path, done, WriteStep::Begun, &offCard);
    if (offCard)
        return held();
    if (!folder) {
        // No folder, on the card the gate has made sure of: no file either.
        if (errno == ENOENT)
            return 1;
        return notKept(std::strerror(errno));
    }
    const std::string name = fs::path(path).filename().string();
    if (ReadsOrIsAbsent(folder.Get(), name))
        return 1;
    if (!CardWriteGate::Pass(path, "kept aside"))
        return held();
    std::string why;
    const std::string aside = MoveAside(folder.Get(), name, why);
    if (aside.empty())
        return notKept(why);
    // The broken file's new name goes onto the card now, also when the save that follows
    // fails: a rename not synced can come undone at a power cut.
    if (!SyncFolder(folder.Get(), &why))
        return notKept(why);
    std::fprintf(stderr, "lumagen: warning: %s could not be read; kept as %s\n", path.c_str(),
                 (path + aside.substr(name.size())).c_str());
    return 1;
}

int XMLParser::SaveFileKeepBroken(const std::string& path, bool* refused)
{
    return KeepAsideIfBroken(path, refused) ? SaveFile(path, refused) : 0;
}

pugi::xml_node XMLParser::AppendChild(const std::string& name)
{
    return doc.append_child(name.c_str());
}

pugi::xml_node XMLParser::AppendChild(pugi::xml_node parent, const std::string& name)
{
    return parent.append_child(name.c_str());
}

pugi::xml_node XMLParser::AppendChildString(pugi::xml_node parent, const std::string& name, const std::string& text)
{
    pugi::xml_node n = parent.append_child(name.c_str());
    n.text().set(text.c_str());
    return n;
}

pugi::xml_node XMLParser::AppendChildInt(pugi::xml_node parent, const std::string& name, int value)
{
    pugi::xml_node n = parent.append_child(name.c_str());
    n.text().set(value);
    return n;
}

pugi::xml_node XMLParser::AppendChildFloat(pugi::xml_node parent, const std::string& name, float value)
{
    pugi::xml_node n = parent.append_child(name.c_str());
    n.text().set(value);
    return n;
}

int XMLParser::ChildrenSize(pugi::xml_node node, const std::string& name)
{
    int count = 0;
    for (pugi::xml_node c = node.child(name.c_str()); c; c = c.next_sibling(name.c_str()))
        ++count;
    return count;
}

void XMLParser::AddChildAttributeString(pugi::xml_node node, const std::string& name, const std::string& value)
{
    node.append_attribute(name.c_str()).set_value(value.c_str());
}

void XMLParser::AddChildAttributeInt(pugi::xml_node node, const std::string& name, int value)
{
    node.append_attribute(name.c_str()).set_value(value);
}
