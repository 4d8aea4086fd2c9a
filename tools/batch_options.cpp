// The inputs and batch options that decode, test and info share.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "driver/user_files.h"
#include "tools/batch.h"
#include "tools/commands.h"

namespace tamrak {
namespace {

namespace fs = std::filesystem;

// tolower is undefined for negative values, hence the cast to unsigned char. "A.MIO" gives ".mio",
// but a file named just ".mio" has no extension for std::filesystem and gives an empty string.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const char* kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    default: return "not a regular file";
  }
}

// The .mio files below `folder` (any case), with their place under `mirror`,
// and every entry that cannot be taken, reported as it is. Symbolic links to
// folders are not followed (so no loop is walked): each is named as
// skipped. Links to files are followed.
void walk_folder(const fs::path& folder, const fs::path& mirror, std::vector<BatchInput>& found) {
  // The calls that take an error code report failures through it instead of throwing, so one
  // unreadable folder becomes an entry in `found` and the rest of the batch goes on.
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    found.push_back({folder.string(), "", FileStatus::ERROR, "cannot read the folder: " + error.message()});
    return;
  }
  // A failed increment sets `error` and ends the loop; the check after the loop then reports it,
  // and the files found so far are kept.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    const bool named_mio = lower_extension(path) == ".mio";
    std::error_code ignored;
    const fs::file_status own = it->symlink_status(ignored);
    fs::file_status target = own;
    if (fs::is_symlink(own)) {
      std::error_code missing;
      target = fs::status(path, missing);
      // Asked before the name is looked at, so a link to a folder is reported whatever it is
      // called. Other links without the .mio extension are passed over silently.
      if (fs::is_directory(target)) {
        found.push_back({path.string(), "", FileStatus::SKIPPED,
                         "a symbolic link to a folder, not followed (give it as an input to "
                         "include what it holds)"});
        continue;
      }
      if (!named_mio) continue;
      if (missing || !fs::exists(target)) {
        found.push_back({path.string(), "", FileStatus::ERROR,
                         "a symbolic link to nothing (" + (missing ? missing.message() : "No such file or directory") + ")"});
        continue;
      }
    } else if (fs::is_directory(own)) {
      // The mirror grows with the path: from "music/CD 1" with mirror "CD 1", the file "music/CD
      // 1/a/x.mio" gets the place "CD 1/a". The place is a folder, without the file's name.
      walk_folder(path, mirror / path.filename(), found);
      continue;
    }
    if (!named_mio) continue;
    if (fs::is_regular_file(target)) {
      std::string place = mirror.lexically_normal().string();
      if (place == ".") place.clear();
      found.push_back({path.string(), place, FileStatus::OK, ""});
    } else {
      found.push_back({path.string(), "", FileStatus::ERROR,
                       std::string("not a regular file (") + kind_of(target.type()) + "), not opened"});
    }
  }
  if (error) {
    found.push_back({folder.string(), "", FileStatus::ERROR, "reading the folder failed: " + error.message()});
  }
}

// The name a folder given with -r has under -d: its own, as cp -r gives it
// ("CD 1/" and "music/CD 1" alike give "CD 1"); none for "." and "/".
fs::path own_name(const std::string& folder) {
  // A trailing slash leaves an empty file name, so "CD 1/" is shortened to "CD 1" first. The
  // has_relative_path test stops the loop at "/", whose parent is "/" again and which would
  // otherwise never end.
  fs::path path(folder);
  while (!path.empty() && !path.has_filename() && path.has_relative_path()) path = path.parent_path();
  const fs::path name = path.filename();
  // With ".." as the name, outputs would land beside the -d folder instead of in it.
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

}  // namespace

void add_batch_options(CLI::App& sub, BatchOptions& options, const char* json_help,
                       const char* quiet_help) {
  sub.add_option("IN", options.inputs,
                 "MIO files ('-': standard input; put -- before names that start with -)");
  CLI::Option* from = sub.add_option(
      "--from", options.from,
      "Also the paths in this file, one per line ('-': standard input; CRLF lines too)");
  // The two list options exclude each other, so gather_inputs can take whichever one is not empty.
  sub.add_option("--from0", options.from0,
                 "Also the paths in this file, each ended by a NUL byte, as find -print0 "
                 "writes them ('-': standard input)")
      ->excludes(from);
  sub.add_option("-j,--jobs", options.jobs, "Files at once (0: one per core; never more than "
                                            "the cores)")
      ->capture_default_str();
  sub.add_flag("-q,--quiet", options.quiet, quiet_help);
  sub.add_flag("-r,--recursive", options.recursive,
               "Folders among the inputs give every .mio file below them (any case); links to "
               "folders are named as skipped, not followed");
  sub.add_flag("--json", options.json, json_help);
}

// The steps depend on their order: the checks on standard input come before anything is read, the
// list is appended after the command line's inputs, folders are then expanded in place, and
// duplicates are dropped last, when every path is known.
int gather_inputs(BatchOptions& options, std::vector<BatchInput>& inputs) {
  const std::size_t given = static_cast<std::size_t>(
      std::count(options.inputs.begin(), options.inputs.end(), std::string("-")));
  const std::string& list = options.from.empty() ? options.from0 : options.from;
  // Two "-" inputs, or one beside a list that is itself read from standard input, would compete
  // for the same stream.
  if (given > 1 || (given == 1 && list == "-")) {
    std::fprintf(stderr, "miotool: error: standard input can be read only once (as one input or "
                         "as the list)\n");
    return EXIT_BAD_USAGE;
  }
  if (options.inputs.empty() && list.empty()) {
    std::fprintf(stderr, "miotool: error: no input files (give paths or --from LIST)\n");
    return EXIT_BAD_USAGE;
  }
  if (!list.empty()) {
    std::string problem;
    // An empty --from means the list came from --from0, so its names end at NUL bytes.
    if (read_input_list(list, options.inputs, problem, options.from.empty() ? '\0' : '\n') != 0) {
      std::fprintf(stderr, "miotool: %s: error: %s\n", shown_name(list, STDERR_FILENO).c_str(),
                   problem.c_str());
      return EXIT_SOME_FILE;
    }
  }
  inputs.clear();
  for (const std::string& input : options.inputs) {
    std::error_code error;
    // is_directory follows links, so a link to a folder given by name is walked, unlike one met
    // during a walk. Without -r a folder passes on as an ordinary input.
    if (!options.recursive || input == "-" || !fs::is_directory(input, error)) {
      inputs.push_back({input, "", FileStatus::OK, ""});
      continue;
    }
    std::vector<BatchInput> found;
    walk_folder(input, own_name(input), found);
    // Directory order is unspecified, so sorting makes runs repeatable. Each folder is sorted by
    // itself, which keeps the inputs in the order they were given.
    std::stable_sort(found.begin(), found.end(),
                     [](const BatchInput& a, const BatchInput& b) { return a.path < b.path; });
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  // A file named twice (or reached through two folders, or by two names
  // linked to it) is one input, at its first place.
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::vector<BatchInput> unique;
  for (BatchInput& input : inputs) {
    struct stat status {};
    // Only regular files that can be looked up are compared. Standard input, entries that already
    // carry a problem and missing files all stay in the list, so each still gets its own report.
    if (input.problem.empty() && input.path != "-" && ::stat(input.path.c_str(), &status) == 0 &&
        S_ISREG(status.st_mode)) {
      const std::pair<dev_t, ino_t> id(status.st_dev, status.st_ino);
      // Device and inode identify the file, not its name: a.mio, a hard link b.mio and a.mio again
      // leave just the first a.mio.
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
    }
    unique.push_back(std::move(input));
  }
  inputs = std::move(unique);
  // Something was named, but it held no files; this differs from the usage error above, where
  // nothing was named.
  if (inputs.empty()) {
    std::fprintf(stderr, "miotool: error: no input files in the lists and folders given\n");
    return EXIT_SOME_FILE;
  }
  // Rewritten to match `inputs` entry by entry, reported problems included, because later checks
  // such as the single-input rule of -o look at this list.
  options.inputs.clear();
  for (const BatchInput& input : inputs) options.inputs.push_back(input.path);
  return 0;
}

int refuse_output_to_an_input(const BatchOptions& options) {
  struct stat console {};
  // A terminal or pipe cannot be one of the regular input files, so only a redirected file needs
  // comparing. Device and inode also catch it under another name.
  if (::fstat(STDOUT_FILENO, &console) != 0 || !S_ISREG(console.st_mode)) return 0;
  for (const std::string& input : options.inputs) {
    struct stat status {};
    if (::stat(input.c_str(), &status) == 0 && status.st_dev == console.st_dev &&
        status.st_ino == console.st_ino) {
      std::fprintf(stderr,
                   "miotool: %s: error: standard output is this input file; nothing was done\n",
                   input.c_str());
      return EXIT_SOME_FILE;
    }
  }
  return 0;
}

int refuse_names_read_as_options(int argc, char** argv) {
  if (argc < 2) return 0;
  const std::string command = argv[1];
  // The subcommand is expected as the first argument; with anything else there, no names are
  // checked.
  if (command != "decode" && command != "test" && command != "info") return 0;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    // Passes over "-", single letters such as "-f", and long options. "-dash.mio" goes on to the
    // stat below, and so does "-j4", which is refused only if a file of that name exists.
    if (word.size() <= 2 || word[0] != '-' || word[1] == '-') continue;
    struct stat status {};
    if (::stat(word.c_str(), &status) != 0) continue;
    std::fprintf(stderr,
                 "miotool: error: %s is a file, but would be read as options; put -- before the "
                 "file names, or write ./%s\n",
                 word.c_str(), word.c_str());
    return EXIT_BAD_USAGE;
  }
  return 0;
}

void plan_batch(BatchPlan& plan, const BatchOptions& options, std::size_t files) {
  // With 8 cores, -j 0 and 3 files, jobs becomes 8 and then 3, while the pool gets 7 threads.
  // Asking for 12 jobs on 4 cores gives 4.
  const unsigned cores = usable_cores();
  plan.jobs = options.jobs == 0 || options.jobs > cores ? cores : options.jobs;
  // With no files the count is left alone, so jobs never drops to 0.
  if (files > 0 && plan.jobs > files) plan.jobs = static_cast<unsigned>(files);
  // One thread per core but the caller's; a pool that starts none decodes
  // each file on its caller.
  if (cores > 1 && tamrak_thread_pool_create(&plan.pool, cores - 1) != TAMRAK_OK) plan.pool = nullptr;
}

std::string shown_name(const std::string& name, int fd) {
  return ::isatty(fd) != 0 ? terminal_name(name) : name;
}

// For whole messages, such as a report's problem text, which may have file names inside them;
// shown_name handles a name alone.
std::string shown_text(const std::string& text, int fd) {
  return ::isatty(fd) != 0 ? terminal_text(text) : text;
}

}  // namespace tamrak
