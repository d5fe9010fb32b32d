// The Windows modules link no C runtime start-up code and no static maths
// library, so the sine and square root of Depth's tables are msvcrt.dll's,
// called through the import table. A plain reference to an msvcrt function
// that has no import thunk would be auto-imported, and that needs the
// runtime's pseudo-relocation start-up, which these modules do not have.
#if !defined(_WIN32)
#error "Windows modules only: native modules take sin and sqrt from the loading program's C library."
#endif

#if defined(__x86_64__)
#define ZEVRA_IMPORT_SLOT(name) "__imp_" #name
#else
#define ZEVRA_IMPORT_SLOT(name) "__imp__" #name
#endif

extern "C" {

extern double (*const msvcrtSine)(double) __asm__(ZEVRA_IMPORT_SLOT(sin));
extern double (*const msvcrtSquareRoot)(double) __asm__(ZEVRA_IMPORT_SLOT(sqrt));

double sin(double x) { return msvcrtSine(x); }
double sqrt(double x) { return msvcrtSquareRoot(x); }

}
