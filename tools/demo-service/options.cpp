/*
 * Parses the demo service's command line into DemoOptions and supplies its help text.
 * parse_options walks the arguments once. It splits "--name=value" forms and takes other values
 * from the next argument, and it stops at the first error with a message that names the option.
 * Host switches accumulate through join, and the server later calls covers to ask whether a switch
 * applies to one host.
 */
#include "options.h"

#include <charconv>

// Both covers every host and None covers none; for example, covers(Api, Downloads) is false and
// covers(Both, Downloads) is true.
bool covers(HostSet set, HostSet host) {
    return set == HostSet::Both || set == host;
}

std::string usage_text() {
    return R"(usage: demo-service [OPTIONS]

Serves the launcher's two hosts over HTTPS on 127.0.0.1: the service API host
(api.corvantis.gg) and the downloads host (downloads.hollowlight.games), with a
certificate authority of its own. Once it listens it writes a test profile for
the launcher (QM_TEST_PROFILE) and prints one line:

  ready api=127.0.0.1:PORT downloads=127.0.0.1:PORT profile=PATH

It runs until it gets SIGINT or SIGTERM. Requests are logged on stderr.

Options:
  --state DIR              keys, certificates, pictures, archives, accounts and
                           the profile live here (default: $XDG_STATE_HOME/
                           corvantis-demo-service, else a folder in the build)
  --unreachable HOST       refuse connections to HOST: api, downloads or all
  --unavailable HOST       answer every request to HOST with 503
  --bad-signature          serve manifests whose signature does not verify
  --slow-download[=SECS]   spread each game archive over SECS seconds (30)
  --lying-download=WHAT    serve archives that break the manifest: "size" (one
                           byte too many) or "digest" (one byte changed)
  --playtest-update        publish playtest build 1050, which every older
                           playtest build must take before playing online
  --update-package FILE    the file offered as launcher 0.3.0 (an AppImage);
                           default: a small stand-in file
  --help                   this text

Accounts (password "corvantis" for both):
  Rook#0042   usable ("open"); no e-mail address until the player sets one
              (sign-in answers an empty "email", so the launcher asks)
  Wren#0007   refused ("notallowed"; no session); e-mail wren@example.com
Sign-in takes the name with its tag or the account's e-mail address.

Service words:
  tag          sign-in name without "@" that is not Name#1234
  wrong        unknown account or wrong password (sign-in, e-mail change)
  email        malformed e-mail address (e-mail change, reset request)
  emailtaken   e-mail change to the other account's address
  session      e-mail change with a session the service does not know
  request      a body that is not a JSON object with the expected texts

Downloads host:
  /latest.json              playtest: build 1042 (minOnline 1036)
  /test/latest.json         test: build 1107 (minOnline 1100, above 1042)
  /builds/...               the archives the manifests name
  /news/index.json          five articles (also /test/news/index.json)
  /news/articles/ID.json    the articles; /news/img/... their pictures
  /launcher/update.json     launcher 0.3.0 for linux-x86_64-appimage, signed
                            with the service's minisign key
)";
}

namespace {

// "both" is accepted as well as "all", the word the help text names.
Result<HostSet> host_set(const std::string& text) {
    if (text == "api")
        return HostSet::Api;
    if (text == "downloads")
        return HostSet::Downloads;
    if (text == "all" || text == "both")
        return HostSet::Both;
    return err("unknown host \"" + text + "\" (api, downloads or all)");
}

// Merges repeated switches: --unreachable api followed by --unreachable downloads gives Both, and
// repeating the same host keeps just that host.
HostSet join(HostSet a, HostSet b) {
    if (a == HostSet::None)
        return b;
    if (b == HostSet::None || a == b)
        return a;
    return HostSet::Both;
}

} // namespace

Result<DemoOptions> parse_options(const std::vector<std::string>& args,
                                  const std::filesystem::path& default_state) {
    DemoOptions options;
    options.state_dir = default_state;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool has_value = false;
        // Only arguments that start with "--" are split, and only at their first '='; so
        // "--state=a=b" yields the folder "a=b", and "-h" forms are never split.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        // Without an "=" value, this takes the next argument and advances i, so the value may
        // itself look like an option; "--state --help" takes "--help" as the folder.
        auto take_value = [&]() -> Result<std::string> {
            if (has_value)
                return value;
            if (i + 1 >= args.size())
                return err(arg + " needs a value");
            return args[++i];
        };
        auto no_value = [&]() -> Status {
            if (has_value)
                return err(arg + " takes no value");
            return Status::success();
        };

        // Help does not end parsing, so a later bad argument still fails.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--state") {
            auto dir = take_value();
            if (!dir)
                return err(dir.error());
            if (dir->empty())
                return err("--state needs a folder");
            options.state_dir = *dir;
        } else if (arg == "--unreachable" || arg == "--unavailable") {
            auto text = take_value();
            if (!text)
                return err(text.error());
            auto hosts = host_set(*text);
            if (!hosts)
                return err(arg + ": " + hosts.error());
            HostSet& target = arg == "--unreachable" ? options.unreachable : options.unavailable;
            target = join(target, *hosts);
        } else if (arg == "--bad-signature") {
            if (Status ok = no_value(); !ok)
                return err(ok.error());
            options.bad_signature = true;
        } else if (arg == "--slow-download") {
            int seconds = 30;
            if (has_value) {
                auto [end, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), seconds);
                // The whole text must be a number from 1 to 3600, so "10s", "0" and an empty value
                // are all rejected.
                if (ec != std::errc() || end != value.data() + value.size() || seconds < 1 ||
                    seconds > 3600)
                    return err("--slow-download: seconds from 1 to 3600, not \"" + value + "\"");
            }
            options.slow_download_seconds = seconds;
        } else if (arg == "--lying-download") {
            auto what = take_value();
            if (!what)
                return err(what.error());
            if (*what == "size")
                options.lie = ArchiveLie::Size;
            else if (*what == "digest")
                options.lie = ArchiveLie::Digest;
            else
                return err("--lying-download: \"size\" or \"digest\", not \"" + *what + "\"");
        } else if (arg == "--playtest-update") {
            if (Status ok = no_value(); !ok)
                return err(ok.error());
            options.playtest_update = true;
        } else if (arg == "--update-package") {
            auto file = take_value();
            if (!file)
                return err(file.error());
            if (file->empty())
                return err("--update-package needs a file");
            options.update_package = *file;
        } else {
            // Reports the argument as it was given, including any "=value" part.
            return err("unknown option \"" + args[i] + "\" (see --help)");
        }
    }
    return options;
}
