// The event system: the registry of named functions, the event maps that bind inputs to
// command strings, the input queues, and the system and user settings.
//
// SKELETON: the registry and settings accessors below are the stable interface other
// components register against; the rest of the class is filled in with the event maps.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

class EventSystem {
public:
    using Func = std::function<void()>;
    using Func1 = std::function<void(const std::string&)>;

    EventSystem();

    // --- registry ---
    void AddFunc(const std::string& longName, Func f, int guiSync);
    void AddFunc1Arg(const std::string& longName, Func1 f, int guiSync);
    void addFuncInfo(const std::string& funcClass, const std::string& funcCategory, const std::string& shortName,
                     const std::string& longName, const std::string& description);
    void callFunc(const std::string& longName);
    void callFunc(const std::string& longName, const std::string& val);
    // Runs one command string: no blank -> no-argument form; one blank -> name + argument; more -> nothing.
    void RunCommand(const std::string& cmd);

    // --- settings (thread-safe reads; a missing name answers the fallback) ---
    int SettingInt(const std::string& name, int fallback = 0) const;
    bool SettingBool(const std::string& name, bool fallback = false) const;
    std::string SettingList(const std::string& name, const std::string& fallback = std::string()) const;
    void SetSettingInt(const std::string& name, int value);
    void SetSettingBool(const std::string& name, bool value);
    void SetSettingList(const std::string& name, const std::string& value);

    int returnCode = 0;

private:
    std::map<std::string, Func> funcMap;
    std::map<std::string, Func1> funcMap1Arg;
    std::map<std::string, int> guiSyncTable;
};

extern EventSystem EVENTS;
