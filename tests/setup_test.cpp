/*
 * Tests setup_app's loading of settings. When the current config folder has no launcher.json,
 * settings found in the legacy-named folder are copied over once and logged, and the legacy file
 * is left byte for byte as it was. Each case builds a FakeShell, runs setup_app on it, and reads
 * the Config back from the ConfigState it registered. Further cases cover when migration must not
 * happen, and a failed write that falls back to defaults and retries on the next start. A last
 * test checks that setup_app keeps a SelfUpdate state that is already registered.
 */
#include "main/config.h"
#include "main/setup.h"
#include "selfupdate/self_update_state.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class SetupTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path config_dir = dir.path() / "config";
    fs::path current = config_dir / "Corvantis Launcher";
    fs::path legacy = config_dir / "Quillmere Launcher";
    ScopedEnv xdg{"XDG_CONFIG_HOME", config_dir.string()};
    // Unset, so the home comes from XDG_CONFIG_HOME. A non-empty override turns migration off, as
    // the "home override" case shows.
    ScopedEnv home{"QM_LAUNCHER_HOME", std::nullopt};

    Config legacy_record() {
        Config config = default_config();
        config.name = "Rook#0042";
        config.session = "legacy-session";
        config.installed_build = 12;
        return config;
    }

    Config loaded(FakeShell& shell) {
        setup_app(shell);
        auto state = shell.states().get<ConfigState>();
        // The config is read under the state's mutex and returned by value, so callers compare a
        // copy, not shared state.
        std::lock_guard lock(state->mu);
        return state->config;
    }

    std::string log() { return read_file(current / "launcher.log"); }
};

} // namespace

TEST_F(SetupTest, CarriesLegacySettingsOverOnce) {
    ASSERT_TRUE(write_config(legacy, legacy_record()));
    std::string legacy_text = read_file(legacy / "launcher.json");
    FakeShell shell;
    EXPECT_EQ(loaded(shell), legacy_record());
    EXPECT_NE(log().find(" carried the settings over from " + legacy.string() + "\n"),
              std::string::npos);
    EXPECT_EQ(read_file(legacy / "launcher.json"), legacy_text);

    // The second start finds the current file and leaves it alone.
    Config changed = legacy_record();
    changed.name = "changed";
    ASSERT_TRUE(write_config(current, changed));
    FakeShell again;
    EXPECT_EQ(loaded(again).name, "changed");
}

TEST_F(SetupTest, NoMigrationCases) {
    struct Case {
        const char* what;
        std::optional<std::string> qm_home; // relative to dir
        std::optional<std::string> current_file;
        std::optional<std::string> legacy_file;
        std::string expected_name;
    };
    std::string legacy_text = config_to_json(legacy_record());
    // An expected name of "" means defaults were loaded, since the legacy record's name is
    // "Rook#0042". A broken or empty current file still blocks migration. A legacy file whose name
    // is a number is rejected.
    const Case cases[] = {
        {"home override", "override", std::nullopt, legacy_text, ""},
        {"broken current file", std::nullopt, "{broken", legacy_text, ""},
        {"empty current file", std::nullopt, "", legacy_text, ""},
        {"missing legacy file", std::nullopt, std::nullopt, std::nullopt, ""},
        {"broken legacy file", std::nullopt, std::nullopt, "{\"name\": 5}", ""},
        {"empty override counts as unset", "", std::nullopt, legacy_text, "Rook#0042"},
    };
    for (const Case& c : cases) {
        // Both folders are removed so that no file from an earlier case leaks into this one.
        fs::remove_all(config_dir);
        fs::remove_all(dir / "override");
        if (c.current_file)
            write_file(current / "launcher.json", *c.current_file);
        if (c.legacy_file)
            write_file(legacy / "launcher.json", *c.legacy_file);
        std::optional<std::string> qm;
        if (c.qm_home)
            qm = c.qm_home->empty() ? "" : (dir / *c.qm_home).string();
        ScopedEnv override_home("QM_LAUNCHER_HOME", qm);
        FakeShell shell;
        EXPECT_EQ(loaded(shell).name, c.expected_name) << c.what;
        if (c.expected_name.empty()) {
            EXPECT_EQ(log(), "") << c.what;
        }
        if (c.current_file) { // a rejected file stays until the next save
            EXPECT_EQ(read_file(current / "launcher.json"), *c.current_file) << c.what;
        }
    }
}

TEST_F(SetupTest, FailedMigrationRunsOnDefaultsAndRetriesNextStart) {
    // The current home is a plain file, so the settings cannot be written.
    ASSERT_TRUE(write_config(legacy, legacy_record()));
    // A plain file where the current folder should be makes the write fail. Startup still goes
    // ahead on defaults, and because nothing was saved, the next start migrates.
    write_file(current, "not a folder");
    FakeShell shell;
    EXPECT_EQ(loaded(shell), default_config());
    fs::remove(current);
    FakeShell again;
    EXPECT_EQ(loaded(again), legacy_record());
}

TEST_F(SetupTest, RegistersEmptySelfUpdateAndKeepsFirstRegistration) {
    FakeShell shell;
    setup_app(shell);
    auto first = shell.states().get<SelfUpdate>();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->installing);
    EXPECT_FALSE(first->game_running);
    EXPECT_FALSE(first->take_pending());
    first->installing = true;
    // A second setup_app on the same shell must return the same object, flag set, rather than a
    // fresh SelfUpdate.
    setup_app(shell);
    EXPECT_EQ(shell.states().get<SelfUpdate>(), first);
}
