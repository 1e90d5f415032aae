#pragma once
// Configuration store: the settings of every program, grouped by
// configuration id (a preference domain such as "com.vantor.kelt"). Inside an
// id a value is reached by a top-level key or by a key path through nested
// dictionaries (element 0 the top-level key, the last element the leaf).
//
// Values are strings, signed 32-bit integers and dictionaries. Writes go to
// the current user's file only and are on disk when the call returns; reads
// see the current user's value and, where said, the all-users value behind
// it (the user's value wins, even a dictionary over a dictionary).
//
// Every function answers true on success and never throws, logs or shows
// anything. Out strings are set only on success; out lists are appended to,
// never cleared. Texts read back must fit 2047 bytes of UTF-8: longer values
// read as not found and longer keys are skipped. Any thread may call.
#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

enum CONFIG_LEVEL {
    CONFIG_LEVEL_USER = 0,    // the current user only
    CONFIG_LEVEL_APP = 1,     // the merged value (user, then all users) first
    CONFIG_LEVEL_SYSTEM = 3,  // acts as any level other than CONFIG_LEVEL_APP
};

// Longest text (in UTF-8 bytes) that a read hands back.
constexpr size_t kConfigMaxTextBytes = 2047;

// Merged value of the key, else the user's; true for a string. The level is
// not used.
bool readConfigStringValue(const std::string& id, const std::string& key, std::string& value, CONFIG_LEVEL level);

// The string at the end of the key path. A one-element path is the single-key
// read. Longer paths take their top value from the merged lookup at
// CONFIG_LEVEL_APP and from the user's file at any other level.
bool readConfigStringValue(const std::string& id, const std::vector<std::string>& keyPath, std::string& value,
                           CONFIG_LEVEL level);

// Sets the user's top-level key to the string (replacing any value there).
// False, with nothing written, for text that is not valid UTF-8 or cannot be
// stored, or when the file could not be saved.
bool writeConfigStringValue(const std::string& id, const std::string& key, const std::string& value,
                            CONFIG_LEVEL level);

// Stores the string at the end of the key path in the user's file, creating
// the dictionaries on the way. False, changing nothing, when a leaf already
// holds a dictionary or a number, when the path runs through a value that is
// not a dictionary, or when the file could not be saved. Values of element 0
// that only the all-users file holds are not merged in.
bool writeConfigStringValue(const std::string& id, const std::vector<std::string>& keyPath,
                            const std::string& value, CONFIG_LEVEL level);

// Merged value of the key, else the user's; true for a number that reads as
// a signed 32-bit integer.
bool readConfigIntValue(const std::string& id, const std::string& key, int& value, CONFIG_LEVEL level);

// Sets the user's top-level key to the number.
bool writeConfigIntValue(const std::string& id, const std::string& key, int value, CONFIG_LEVEL level);

// Removes the user's top-level key; true also when there was none. False
// when the id is refused or the user's file could not be read or saved.
bool deleteConfigValue(const std::string& id, const std::string& key, CONFIG_LEVEL level);

// Does nothing; always false.
bool deleteConfigKey(const std::string& id, const std::string& key, CONFIG_LEVEL level);

// Appends the keys of the dictionary held by a top-level key (merged value,
// else the user's), in the dictionary's own order. An empty key stands for
// the key "Root". True when at least one key was appended.
bool listConfigKeys(const std::string& id, const std::string& key, std::vector<std::string>& keys,
                    CONFIG_LEVEL level);

// Appends the keys of the dictionary at the end of the key path, read from
// the user's file; an empty path lists the user's top-level keys and a
// one-element path is the single-key form.
bool listConfigKeys(const std::string& id, const std::vector<std::string>& keyPath, std::vector<std::string>& keys,
                    CONFIG_LEVEL level);

// Does nothing, appends nothing; always false.
bool listConfigStringKeys(const std::string& id, const std::string& key, std::vector<std::string>& keys,
                          CONFIG_LEVEL level);

// Reads the all-users and the user's files from disk and appends the sorted
// union (byte order, each key once) of the keys of every top-level dictionary
// whose key equals `key` ignoring ASCII case. True when any key was appended.
bool listAndMergeSystemUserConfigKeys(const std::string& id, const std::string& key, std::vector<std::string>& keys);

// A one-element path is the single-key form and an empty path gives false.
// Longer paths: the sorted union of the keys of the dictionary at the path in
// both files (element 0 matched ignoring ASCII case, the others exactly).
bool listAndMergeSystemUserConfigKeys(const std::string& id, const std::vector<std::string>& keyPath,
                                      std::vector<std::string>& keys);

// A batch of writes to the user's top-level keys of one id, saved in one
// go: commit reads the user's file once, applies every write in the order
// given and saves the file once (one rename), so a reader never sees half
// of the batch. Each write means what the single-key function of the same
// name means; a write that one of them would refuse (text that is not valid
// UTF-8) is left out and makes commit answer false, the others are saved.
// Nothing touches the file before commit.
class ConfigBatch {
public:
    explicit ConfigBatch(std::string id) : _id(std::move(id)) {}

    void writeString(const std::string& key, const std::string& value);
    void writeInt(const std::string& key, int value);
    void deleteValue(const std::string& key);

    // Saves the batch (nothing to save is a success); true when every write
    // was stored and the file saved. The batch is emptied either way.
    bool commit();
    bool empty() const { return _writes.empty(); }

private:
    enum class Kind : uint8_t { String, Int, Delete };
    struct Write {
        Kind kind;
        std::string key;
        std::string text;
        int number;
    };
    std::string _id;
    std::vector<Write> _writes;
};

}  // namespace vantor
