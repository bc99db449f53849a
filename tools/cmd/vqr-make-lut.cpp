// Writes synthetic atmospheric look-up-table files from the closed-form atmosphere.
//   vqr-make-lut [--out DIR] [--aerosol rural|maritime] [--season summer|winter]
//                [--wv CM | --token wvNN | --all-columns] [--bands LIST | --resolution 10|20|60]
//                [--views N] [--name FILE]
// Default: 20 m band set, rural, summer, every standard water-vapour column of the season,
// five view zeniths, into the current folder; prints each path written.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lut_writer.h"

namespace {

using namespace vqr::tools;

// Band centres in micrometres. --resolution 10 picks the four-band list, while 20 and 60 share the
// twelve-band list.
const std::vector<double> kBands10m{0.49, 0.56, 0.665, 0.842};
const std::vector<double> kBands20m{0.443, 0.49, 0.56, 0.665, 0.705, 0.74, 0.783, 0.865, 0.945, 1.375, 1.61, 2.19};

void usage() {
    std::fprintf(stderr,
                 "usage: vqr-make-lut [--out DIR] [--aerosol rural|maritime] [--season summer|winter]\n"
                 "                    [--wv CM | --token wvNN | --all-columns] [--bands W1,W2,... | --resolution 10|20|60]\n"
                 "                    [--views N] [--name FILE]\n");
}

// A number given to an option, or an error naming the option.
double numberOf(const std::string& option, const std::string& text) {
    size_t used = 0;
    double v = 0.0;
    try {
        // stod throws when the text holds no number or the value is out of range, and both cases
        // are folded into used == 0. Leftover characters such as '2cm' give used != size, so all
        // three cases end in the same invalid_argument.
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size()) throw std::invalid_argument(option + " needs a number, not '" + text + "'");
    return v;
}

// Splits the --bands value at commas into band centres. Each centre must parse and be above zero,
// and the negated test also rejects NaN. An empty item as in '1,,2' throws, and an empty value
// leaves the list empty and throws as well.
std::vector<double> parseList(const std::string& text) {
    std::vector<double> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        const double v = numberOf("--bands", item);
        if (!(v > 0.0)) throw std::invalid_argument("bad band centre '" + item + "'");
        out.push_back(v);
    }
    if (out.empty()) throw std::invalid_argument("empty band list");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string out = ".", name;
        LutSpec spec;
        spec.bandCentres = kBands20m;
        std::vector<std::string> tokens;
        // Every column of the season is written unless --wv or --token picks one; whichever of
        // these three options comes last wins.
        bool allColumns = true;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument("missing value after " + a);
                return argv[++i];
            };
            if (a == "--out") out = value();
            else if (a == "--aerosol") spec.model.aerosol = parseAerosolType(value());
            else if (a == "--season") spec.model.season = parseSeason(value());
            else if (a == "--wv") tokens = {waterVapourToken(numberOf(a, value()))}, allColumns = false;
            else if (a == "--token") {
                tokens = {value()};
                // The converted value is discarded here; each token is converted again in the
                // writing loop.
                tokenWaterVapour(tokens[0]);
                allColumns = false;
            } else if (a == "--all-columns") allColumns = true;
            else if (a == "--bands") spec.bandCentres = parseList(value());
            else if (a == "--resolution") {
                const std::string r = value();
                if (r == "10") spec.bandCentres = kBands10m;
                else if (r == "20" || r == "60") spec.bandCentres = kBands20m;
                else throw std::invalid_argument("resolution must be 10, 20 or 60");
            } else if (a == "--views") {
                const double views = numberOf(a, value());
                // Only whole counts from 1 to 9 pass: 2.5 and 10 throw, and NaN fails the negated
                // range test.
                if (!(views >= 1 && views <= 9) || views != std::trunc(views)) throw std::invalid_argument("--views must be 1 ... 9");
                spec.viewCount = static_cast<int>(views);
            } else if (a == "--name") name = value();
            else if (a == "-h" || a == "--help") {
                usage();
                return 0;
            } else throw std::invalid_argument("unknown option " + a);
        }
        // Refuses a band set in which tableBandCount finds no centre below 2.6 um, before any
        // folder or file is made.
        if (tableBandCount(spec.bandCentres) == 0) throw std::invalid_argument("no band centre below 2.6 um");
        // The season's tokens are looked up after parsing, so --season still counts when it comes
        // after --all-columns.
        if (allColumns) tokens = seasonTokens(spec.model.season);
        std::error_code ec;
        // The error_code overload reports failure in ec instead of throwing, and an already
        // existing folder is no error.
        std::filesystem::create_directories(out, ec);
        if (ec) {
            std::fprintf(stderr, "vqr-make-lut: cannot create the folder %s (%s)\n", out.c_str(), ec.message().c_str());
            return 1;
        }
        // --name sets one fixed file name, so it is allowed only when exactly one column is
        // written.
        if (!name.empty() && tokens.size() != 1) throw std::invalid_argument("--name needs one column (--wv or --token)");
        for (const std::string& t : tokens) {
            // spec is reused for every file, and only its water-vapour column changes from one
            // token to the next.
            spec.model.waterVapourCm = tokenWaterVapour(t);
            const std::string path = out + "/" + (name.empty() ? lutFileName(spec.model.aerosol, spec.model.season, t) : name);
            writeLutFile(path, spec);
            std::printf("%s\n", path.c_str());
        }
        return 0;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "vqr-make-lut: %s\n", e.what());
        usage();
        return 2;
    } catch (const std::exception& e) {  // a file that cannot be written is no usage error
        std::fprintf(stderr, "vqr-make-lut: %s\n", e.what());
        return 1;
    }
}
