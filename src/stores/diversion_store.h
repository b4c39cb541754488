#pragma once

class DiversionGroupConfig;
class ServerConfig;
class StoreFile;

// Loading and saving of the diversion store "zelvin_routing_group.json". The profile store manager owns the
// in-memory record and calls these after it has loaded the profile store.
class DiversionStore {
public:
    // Reads the file into `config`, adding to what it holds. Items of profiles that `profiles` does not
    // hold are dropped, except when `profileStoreRead` is false: a profile store that could not be read
    // says nothing about which profiles exist, and dropping their rules would lose them at the next save.
    static void load(DiversionGroupConfig& config, const ServerConfig& profiles,
                     bool profileStoreRead = true);
    // Writes `config` by the store-file rule. A file that failed to read is first copied aside, so the
    // part that could not be read is not lost. Failures end at the disk-full road.
    static void save(const DiversionGroupConfig& config);

    // Renames built-in ad codes that the shipped lists now spell with "@ads" ("geosite:category-ads" to
    // "geosite:category@ads" when only the latter is a known code).
    static void renameOutdatedAdCodes(DiversionGroupConfig& config);

    // The file's damage mark and save coalescing.
    static StoreFile& storeFile();

    static void resetForTest();
};
