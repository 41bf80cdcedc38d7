// ServiceListElement: one service filter of the Availability table (used by
// the Windows list, whose service_list element builds them). It decides
// whether a service belongs to an application component and remembers
// whether any service matched it in the current collection.
#pragma once

#include "foundation/ListElement.h"

class ServiceListElement : public ListElement {
public:
    // Texts may be null; serviceName and fullName are taken after ${NAME}
    // substitution (fullName only with useFullName), the component and the
    // child component name as written.
    ServiceListElement(const char* applicationComponent, const char* serviceName, const char* fullName,
                       bool useFullName, bool includeChildProcesses, const char* childAppCompName,
                       bool fullnameIsDisplayname);
    ~ServiceListElement() override;
    ServiceListElement(const ServiceListElement&) = delete;
    ServiceListElement& operator=(const ServiceListElement&) = delete;

    // Without useFullName: name equals the service name, without regard to
    // case. With it: name, lower-cased in place, contains the filter's full
    // name (lower-cased once, in place); the service name is not compared.
    bool isEqual(char* name);

    const char* getApplicationComponent() const { return applicationComponent_; }
    const char* getServiceName() const { return serviceName_; }
    const char* getChildApplicationCompName() const { return childAppCompName_; }
    bool shouldIncludeChildProcesses() const { return includeChildProcesses_; }
    bool getWasMatchFound() const { return wasMatchFound_; }
    void setWasMatchFound(bool found) { wasMatchFound_ = found; }
    // Whether the row's Full_Name shows the display name (else the program path).
    bool getFullnameIsDisplayname() const { return fullnameIsDisplayname_; }
    void setFullnameIsDisplayname(bool display) { fullnameIsDisplayname_ = display; }

private:
    char* applicationComponent_;
    char* fullName_;
    char* serviceName_;
    bool useFullName_;
    bool wasMatchFound_;
    bool includeChildProcesses_;
    char* childAppCompName_;
    bool fullnameIsDisplayname_;
};
