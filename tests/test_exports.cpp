// The built library exports exactly the operations of its header, under
// their plain names, and nothing else of its own.
//
// The list of names is tests/exports.txt. On Linux the library's ELF dynamic
// symbol table is read; the Windows build checks the DLL's export table (for
// example with objdump -p) against the same list.
#include "orv_k5216A.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#endif

namespace {

const std::string kSourceDir = [] {
    std::string f = __FILE__;
    return f.substr(0, f.find_last_of("/\\") + 1);
}();

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names of tests/exports.txt ('#' starts a comment line).
std::vector<std::string> listed_names()
{
    std::vector<std::string> names;
    std::istringstream in(read_text(kSourceDir + "exports.txt"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    return names;
}

std::set<std::string> header_operations()
{
    const std::string text = read_text(kSourceDir + "../include/orv_k5216A.h");
    const std::regex decl(R"(ORV_K5216A_CALL\s+(\w+)\s*\()");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

#if defined(__linux__)
// Defined global and weak symbols of the dynamic symbol table of an ELF file
// of the native class.
std::set<std::string> elf_exports(const std::string &path)
{
    const std::string file = read_text(path);
    std::set<std::string> names;
    if (file.size() < sizeof(ElfW(Ehdr)))
        return names;
    auto at = [&](size_t off) { return file.data() + off; };
    const auto *eh = reinterpret_cast<const ElfW(Ehdr) *>(at(0));
    const auto *sh = reinterpret_cast<const ElfW(Shdr) *>(at(eh->e_shoff));
    for (unsigned i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM)
            continue;
        const char *strtab = at(sh[sh[i].sh_link].sh_offset);
        const auto *sym = reinterpret_cast<const ElfW(Sym) *>(at(sh[i].sh_offset));
        for (size_t k = 0; k < sh[i].sh_size / sizeof(ElfW(Sym)); ++k) {
            const unsigned bind = ELF64_ST_BIND(sym[k].st_info);
            if (sym[k].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
                names.insert(strtab + sym[k].st_name);
        }
    }
    return names;
}

// The file of the loaded library this program is linked with.
std::string library_path()
{
    Dl_info info{};
    void *fn = reinterpret_cast<void *>(&orv_k5216A_EEP_ReadWord);
    return dladdr(fn, &info) && info.dli_fname ? info.dli_fname : "";
}
#endif

TEST(Exports, TheListHoldsThe43OperationsOfTheHeader)
{
    const std::vector<std::string> listed = listed_names();
    const std::set<std::string> unique(listed.begin(), listed.end());
    EXPECT_EQ(listed.size(), 43u);
    EXPECT_EQ(unique.size(), listed.size());
    EXPECT_EQ(unique, header_operations());
    for (const std::string &n : listed)
        EXPECT_EQ(n.rfind("orv_k5216A_", 0), 0u) << n;
}

TEST(Exports, TheLibraryExportsExactlyTheListedNames)
{
#if defined(__linux__)
    const std::string path = library_path();
    ASSERT_FALSE(path.empty());
    std::set<std::string> exported = elf_exports(path);
    ASSERT_FALSE(exported.empty()) << path;
    // Symbols the toolchain may add to any shared object.
    for (const char *toolchain : {"_init", "_fini", "_edata", "_end", "__bss_start"})
        exported.erase(toolchain);
    const std::vector<std::string> listed = listed_names();
    for (const std::string &n : listed)
        EXPECT_EQ(exported.erase(n), 1u) << "not exported: " << n;
    for (const std::string &n : exported)
        ADD_FAILURE() << "exported but not an operation: " << n;
#else
    GTEST_SKIP() << "the Windows build checks the DLL's export table against tests/exports.txt";
#endif
}

}  // namespace
