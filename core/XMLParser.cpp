#include "core/XMLParser.h"

#include "platform/CardWriteGate.h"
#include "platform/Log.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// At most this many copies of one file are kept aside; then the file is no longer saved.
constexpr int kMaxAsideCopies = 9;

// "<path>.broken", or "<path>.broken2" .. "<path>.broken9" when copies kept aside before
// exist: a second broken file never replaces the first one kept. "" when all are taken.
std::string FreeAsideName(const std::string& path)
{
    for (int n = 1; n <= kMaxAsideCopies; ++n) {
        const std::string aside = path + ".broken" + (n == 1 ? std::string() : std::to_string(n));
        std::error_code ec;
        if (fs::symlink_status(aside, ec).type() == fs::file_type::not_found)
            return aside;
    }
    return std::string();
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
    if (refused)
        *refused = false;
    // Whether the file is there and reads is asked of the card itself: at the bare mount point
    // an unreadable file would be missed, and written over once the card is mounted again.
    if (!CardWriteGate::Begin(path, done)) {
        if (refused)
            *refused = true;
        return 0;
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return 1;
    pugi::xml_document probe;
    const pugi::xml_parse_result parsed = probe.load_file(path.c_str());
    // An empty file, or one with only the declaration our saves write (a flat document with
    // no elements), is not broken.
    bool empty = false;
    if (parsed.status == pugi::status_no_document_element) {
        std::string content;
        empty = ReadWholeFile(path, content) && BlankDocument(content);
    }
    if (parsed || empty)
        return 1;
    const std::string aside = FreeAsideName(path);
    if (!CardWriteGate::Pass(path, "kept aside")) {
        if (refused)
            *refused = true;
        return 0;
    }
    if (aside.empty())
        ec = std::make_error_code(std::errc::file_exists);
    else
        fs::rename(path, aside, ec);
    // The broken file's new name goes onto the card now, also when the save that follows
    // fails: a rename not synced can come undone at a power cut.
    std::string why = ec ? ec.message() : std::string();
    if (!ec && !SyncFolder(fs::path(path).parent_path().string(), &why))
        ec = std::make_error_code(std::errc::io_error);
    if (ec) {
        // Never write over a file we could not keep.
        std::fprintf(stderr, "lumagen: warning: %s could not be read and could not be kept aside (%s); not saved\n",
                     path.c_str(), why.c_str());
        return 0;
    }
    std::fprintf(stderr, "lumagen: warning: %s could not be read; kept as %s\n", path.c_str(), aside.c_str());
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
