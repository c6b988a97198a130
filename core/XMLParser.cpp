#include "core/XMLParser.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

bool WriteFileAtomic(const std::string& path, const std::string& data)
{
    if (path.empty())
        return false;
    fs::path target(path);
    fs::path tmp = target;
    tmp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    // Make sure the bytes are on the card before the rename makes them visible.
    if (FILE* f = std::fopen(tmp.c_str(), "rb")) {
        ::fsync(fileno(f));
        std::fclose(f);
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

int XMLParser::LoadFile(const std::string& path)
{
    result = doc.load_file(path.c_str());
    return result.status == pugi::status_ok ? 1 : 0;
}

int XMLParser::SaveFile(const std::string& path)
{
    std::ostringstream ss;
    doc.save(ss, "\t", pugi::format_indent, pugi::encoding_auto);
    return WriteFileAtomic(path, ss.str()) ? 1 : 0;
}

int XMLParser::SaveFileKeepBroken(const std::string& path)
{
    std::error_code ec;
    if (fs::exists(path, ec)) {
        pugi::xml_document probe;
        if (!probe.load_file(path.c_str())) {
            std::string aside = path + ".broken";
            fs::rename(path, aside, ec);
            std::fprintf(stderr, "lumagen: warning: %s could not be read; kept as %s\n", path.c_str(), aside.c_str());
        }
    }
    return SaveFile(path);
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
