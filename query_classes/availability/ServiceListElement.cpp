// ServiceListElement: see ServiceListElement.h.
#include "query_classes/availability/ServiceListElement.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/Utilities.h"
#include "platform/baseservices/zvw.h"

namespace {

// The element owns the result and releases it with free in its destructor, just like the strdup
// copies below.
char* substituted(const char* text) { return text == nullptr ? nullptr : Utilities::substituteEnvVars(text); }
char* copied(const char* text) { return text == nullptr ? nullptr : strdup(text); }

}  // namespace

// A full name given without useFullName is dropped here, so fullName_ stays null and isEqual
// compares the service name alone.
ServiceListElement::ServiceListElement(const char* applicationComponent, const char* serviceName,
                                       const char* fullName, bool useFullName, bool includeChildProcesses,
                                       const char* childAppCompName, bool fullnameIsDisplayname)
    : applicationComponent_(copied(applicationComponent)),
      fullName_(useFullName ? substituted(fullName) : nullptr),
      serviceName_(substituted(serviceName)),
      useFullName_(useFullName),
      wasMatchFound_(false),
      includeChildProcesses_(includeChildProcesses),
      childAppCompName_(copied(childAppCompName)),
      fullnameIsDisplayname_(fullnameIsDisplayname) {}

ServiceListElement::~ServiceListElement() {
    free(applicationComponent_);
    free(fullName_);
    free(serviceName_);
    free(childAppCompName_);
}

// The name must be a writable buffer, since the full-name test changes it. A full name "SQL
// Server" matches "My SQL Server Agent", as both are lower-cased before the search; an empty full
// name is contained in every name.
bool ServiceListElement::isEqual(char* name) {
    if (name == nullptr) return false;
    if (!useFullName_) return serviceName_ != nullptr && strcasecmp(name, serviceName_) == 0;
    if (fullName_ == nullptr) return false;
    // strstr minds case, so both sides have to be lowered first. Lowering the filter's text again
    // on later calls changes nothing.
    UTL1_ToLower(fullName_, (int)strlen(fullName_));
    UTL1_ToLower(name, (int)strlen(name));
    return strstr(name, fullName_) != nullptr;
}
