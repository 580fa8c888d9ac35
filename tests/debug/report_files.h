// Helpers of the report tests: a scratch working directory, its files, and a JSON parser check.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Enters a fresh directory under /tmp for the test's life and empties it afterwards.
class ReportDir {
 public:
  ReportDir() {
    char tmpl[] = "/tmp/psx_report_test.XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    if (getcwd(old_, sizeof(old_)) == nullptr) old_[0] = 0;
    if (!dir_.empty() && chdir(dir_.c_str()) != 0) dir_.clear();
  }
  ~ReportDir() {
    if (old_[0] && chdir(old_) != 0) perror("chdir");
    for (const std::string& f : files()) unlink((dir_ + "/" + f).c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  ReportDir(const ReportDir&) = delete;
  ReportDir& operator=(const ReportDir&) = delete;
  bool ok() const { return !dir_.empty(); }
  const std::string& path() const { return dir_; }
  std::vector<std::string> files(const char* prefix = "") const {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n.rfind(prefix, 0) == 0) out.push_back(n);
      }
      closedir(d);
    }
    return out;
  }

 private:
  std::string dir_;
  char old_[4096];
};

// A folder under /tmp beside the test's working directory, for what must never be written
// there; removed with everything in it afterwards.
class OutsideDir {
 public:
  OutsideDir() {
    char tmpl[] = "/tmp/psx_outside.XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~OutsideDir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  OutsideDir(const OutsideDir&) = delete;
  OutsideDir& operator=(const OutsideDir&) = delete;
  bool ok() const { return !dir_.empty(); }
  const std::string& path() const { return dir_; }
  // Every entry below the folder, as paths relative to it.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
      out.push_back(std::filesystem::relative(e.path(), dir_, ec).string());
    return out;
  }

 private:
  std::string dir_;
};

// Runs python3's json module on the file and checks one key's text value: "" when the file parses
// and (when key is given) the value equals `want`, else the parser's complaint.
inline std::string json_check(const std::string& path, const char* key = nullptr, const char* want = nullptr) {
  const std::string py = PSX_TEST_PYTHON;
  if (py.empty() || py.find("NOTFOUND") != std::string::npos) return "no python3 found to parse the JSON";
  std::string script = "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n";
  if (key) script += "v=d[sys.argv[2]]\nif v!=sys.argv[3]: print('%s is %r' % (sys.argv[2], v)); sys.exit(3)\n";
  const std::string script_path = "json_check.py";
  {
    std::ofstream s(script_path);
    s << script;
  }
  std::string cmd = "'" + py + "' " + script_path + " '" + path + "'";
  if (key) cmd += std::string(" '") + key + "' '" + want + "'";
  cmd += " > json_check.out 2>&1";
  const int rc = system(cmd.c_str());
  std::string out = slurp("json_check.out");
  unlink("json_check.out");
  unlink(script_path.c_str());
  return rc == 0 ? std::string() : "parser said: " + out;
}

// Runs python3's json module on the file and evaluates `expr` with the parsed document as `d`:
// "" when it parses and the expression is true, else what went wrong.
inline std::string json_expect(const std::string& path, const std::string& expr) {
  const std::string py = PSX_TEST_PYTHON;
  if (py.empty() || py.find("NOTFOUND") != std::string::npos) return "no python3 found to parse the JSON";
  const std::string script_path = "json_expect.py";
  {
    std::ofstream s(script_path);
    s << "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      << "if not (" << expr << "): print('false: ' + " << "repr(sys.argv[2])); sys.exit(3)\n";
  }
  std::string quoted;
  for (char c : expr) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  const std::string cmd = "'" + py + "' " + script_path + " '" + path + "' '" + quoted + "' > json_expect.out 2>&1";
  const int rc = system(cmd.c_str());
  std::string out = slurp("json_expect.out");
  unlink("json_expect.out");
  unlink(script_path.c_str());
  return rc == 0 ? std::string() : "parser said: " + out;
}
