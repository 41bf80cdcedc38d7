// CustomProvider: what a custom query class asks of the server that serves
// its group. A class gets it when it is made (CustomProviderServer::provider,
// handed over where the configuration makes the class); it outlives every
// class. Each call does nothing and returns false once the server is
// stopping, and the class traces that it was called while shutting down.
#pragma once

class CustomQueryClass;
class List;

class CustomProvider {
public:
    virtual ~CustomProvider() = default;

    // Binds queryClass (borrowed) to its client and its group.
    virtual bool addQueryClass(CustomQueryClass* queryClass) = 0;
    // Starts the server: socket layer, threads, the client programs.
    virtual bool start() = 0;
    // One sample of queryClass through its client.
    virtual bool collectData(CustomQueryClass* queryClass, char* requestStartedID) = 0;
    // Passes one framework request's information (borrowed) to the client.
    virtual bool setRequestInfo(CustomQueryClass* queryClass, const char* requestStartedID, const List* info) = 0;
    // Tells the client that one framework request has ended.
    virtual bool removeRequestInfo(CustomQueryClass* queryClass, const char* requestStartedID) = 0;
    // Shuts the server down (the first class deleted does).
    virtual void shutdown() = 0;
};
