// A process locale whose decimal point is a comma, as a GTK program adopts
// from a user in much of Europe: built (numbers only) with localedef in a
// scratch directory and switched to for LC_NUMERIC while the object lives.
// active() is false where the locale could not be built; tests skip then.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

class CommaLocale
{
  public:
    CommaLocale()
    {
#ifdef __GLIBC__
        char dir[] = "/tmp/tazu_locale_XXXXXX";
        if (!mkdtemp(dir))
            return;
        base_ = dir;
        std::FILE *f = std::fopen((base_ + "/src").c_str(), "w");
        if (!f)
            return;
        std::fputs("LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                   "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\n"
                   "END LC_NUMERIC\n",
                   f);
        std::fclose(f);
        std::string cmd = "localedef -c -i " + base_ + "/src -f ANSI_X3.4-1968 " + base_ +
                          "/comma >/dev/null 2>&1";
        int rc = std::system(cmd.c_str());
        (void)rc;
        setenv("LOCPATH", base_.c_str(), 1);
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        active_ = std::setlocale(LC_NUMERIC, "comma") != nullptr &&
                  std::localeconv()->decimal_point[0] == ',';
#endif
    }
    ~CommaLocale()
    {
#ifdef __GLIBC__
        if (!saved_.empty())
            std::setlocale(LC_NUMERIC, saved_.c_str());
        unsetenv("LOCPATH");
        if (!base_.empty()) {
            int rc = std::system(("rm -rf " + base_).c_str());
            (void)rc;
        }
#endif
    }
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;

    bool active() const
    {
        return active_;
    }

  private:
    std::string base_;
    std::string saved_;
    bool active_ = false;
};
