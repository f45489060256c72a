// The crypto library's heap in the fuzz targets that spend their time in it.
//
// mbedTLS is the system's shared library, not instrumented, and it allocates the limbs
// of every big number with calloc, thousands of times for one scalar multiplication.
// Those calls reach AddressSanitizer's allocator, whose quarantine and the allocation
// and free stacks it records were about 40 % of these targets' time. Here the library's
// calloc and free are bound to the C library's own allocator instead: their entries in
// the relocation tables of the mbedTLS libraries are rewritten when the program starts.
// The library has no hook of its own for it (the system's build leaves out
// MBEDTLS_PLATFORM_MEMORY).
//
// What a report loses: ASan knows nothing of the library's own blocks, so an overflow
// of one through the library's memcpy or memset, a use after free or a leak of one is
// no longer reported. The library's code is not instrumented, so nothing else about
// those blocks was seen before either; its memcpy and memset on its callers' buffers
// are still checked. Everything else keeps ASan's heap: the harness, the simulator, the
// stand-ins, and the firmware (whose heap poisons its free blocks itself). A block that
// ASan's allocator gave the library goes back to it.
#include <elf.h>
#include <link.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "libc/host_stdio.h"

extern "C" {
void* __libc_calloc(size_t count, size_t size);
void __libc_free(void* pointer);
// ASan's free: the link wraps free for the firmware's heap.
void __real_free(void* pointer);
}

namespace {

void* library_calloc(size_t count, size_t size) { return __libc_calloc(count, size); }

void library_free(void* pointer) {
    if (pointer == nullptr) return;
    // A block of ASan's lies behind a poisoned header; one of the C library's behind its
    // allocator's size word, which ASan leaves addressable.
    if (__asan_address_is_poisoned(static_cast<char*>(pointer) - 1) != 0) {
        __real_free(pointer);
        return;
    }
    __libc_free(pointer);
}

bool is_crypto_library(const char* path) {
    const char* name = strrchr(path, '/');
    name = name == nullptr ? path : name + 1;
    return strncmp(name, "libmbed", 7) == 0;
}

struct Library {
    ElfW(Addr) base;
    ElfW(Addr) relro_start = 0;
    ElfW(Addr) relro_end = 0;
};

// Writes one relocation slot; relocated read-only data is made writable for the write.
bool write_slot(const Library& library, ElfW(Addr) slot, void* target) {
    const bool read_only = slot >= library.relro_start && slot < library.relro_end;
    const uintptr_t page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(slot & ~(page_size - 1));
    if (read_only && mprotect(page, page_size, PROT_READ | PROT_WRITE) != 0) return false;
    *reinterpret_cast<void**>(slot) = target;
    if (read_only && mprotect(page, page_size, PROT_READ) != 0) return false;
    return true;
}

void bind(const Library& library, const ElfW(Dyn)* dynamic) {
    const ElfW(Rela)* tables[2] = {};
    size_t sizes[2] = {};
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    // The loader has made the addresses of the dynamic section absolute; a section it
    // left alone holds offsets from the base.
    auto address = [&](ElfW(Addr) at) { return at < library.base ? at + library.base : at; };
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr)); break;
            case DT_PLTRELSZ: sizes[0] = entry->d_un.d_val; break;
            case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(entry->d_un.d_ptr)); break;
            case DT_RELASZ: sizes[1] = entry->d_un.d_val; break;
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr)); break;
            case DT_STRTAB: names = reinterpret_cast<const char*>(address(entry->d_un.d_ptr)); break;
            default: break;
        }
    }
    if (symbols == nullptr || names == nullptr) return;
    for (size_t t = 0; t < 2; ++t) {
        if (tables[t] == nullptr) continue;
        for (size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& relocation = tables[t][i];
            const uint32_t type = ELF64_R_TYPE(relocation.r_info);
            if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
            const char* name = names + symbols[ELF64_R_SYM(relocation.r_info)].st_name;
            void* target = nullptr;
            if (strcmp(name, "calloc") == 0) target = reinterpret_cast<void*>(&library_calloc);
            if (strcmp(name, "free") == 0) target = reinterpret_cast<void*>(&library_free);
            if (target != nullptr && !write_slot(library, library.base + relocation.r_offset, target)) {
                sim::host_fprintf(stderr, "library heap: cannot rebind %s; the crypto library keeps ASan's heap\n",
                                  name);
            }
        }
    }
}

int bind_library(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || !is_crypto_library(info->dlpi_name)) return 0;
    Library library{info->dlpi_addr};
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + header.p_vaddr);
        if (header.p_type == PT_GNU_RELRO) {
            library.relro_start = info->dlpi_addr + header.p_vaddr;
            library.relro_end = library.relro_start + header.p_memsz;
        }
    }
    if (dynamic != nullptr) bind(library, dynamic);
    return 0;
}

// Before any other constructor of the program: nothing has called the library yet.
__attribute__((constructor(101))) void bind_crypto_libraries() { dl_iterate_phdr(bind_library, nullptr); }

}  // namespace
