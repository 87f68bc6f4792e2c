#pragma once

// The reader's document, without widgets: the archive's tables and its file,
// the archive's lock, the meter's address and password, the link to the meter
// and whether all of it is saved. The read controller owns one; the main
// window shows and edits it through the controller, the unattended poll opens,
// reads into and saves it without any window, and several can be open in one
// process, each with its own controller.
//
// The lock of an archive is held from the open (or the first save under its
// name) until another document replaces it: nothing else reads, changes and
// saves that archive meanwhile. A new document holds no lock.

#include "ReaderData.h"
#include "sbdfile.h"

#include <QString>

#include <functional>
#include <memory>

class QLockFile;
class TElectricMeter;

// The link to the meter, as the connection dialog sets it and the archive keeps it.
struct TReadLink
{
    int Type = 0; // a TConnectionType: optical, RS-485, modem or TCP
    int PortNumber = -1;
    QString PortPath;
    QString TcpAddress;
    QString Phone;
    QString ModemInit;
    bool ImeiMode = false;
    QString Imei;

    bool operator==(const TReadLink&) const = default;
};

// How a document is opened.
struct TReadOpenOptions
{
    // How long to wait for another program to let go of the archive.
    int LockWaitMs = 0;
    // Whether the archive's port is present now; its port is taken only then.
    TPortPresent PortPresent = SerialPortPresent;
    // The link stays as it is (a live modem call runs on it).
    bool KeepLink = false;
};

class TReadDocument
{
public:
    TReadDocument();
    ~TReadDocument();
    TReadDocument(const TReadDocument&) = delete;
    TReadDocument& operator=(const TReadDocument&) = delete;

    TReaderData& Data() { return FData; }
    const TReaderData& Data() const { return FData; }
    // The archive file: null until the first New or Open.
    TSBDFile* File() const { return FFile.get(); }
    std::unique_ptr<TSBDFile>& FileRef() { return FFile; }
    // The archive's name; empty for no document, the new file's own name
    // ("Новый файл данных") for a new one.
    QString FileName() const;
    // Not yet saved under a name of its own (also with no document at all).
    bool IsNew() const;
    // Changed since it was created, opened or saved.
    bool IsChanged() const;
    bool Saved() const { return !IsChanged(); }

    // --- the meter ---
    const QString& Address() const { return FAddress; }
    void SetAddress(const QString& address) { FAddress = address.left(8); }
    const QString& Password() const { return FPassword; }
    void SetPassword(const QString& password) { FPassword = password.left(8); }
    // Whether the password is written into the archive (a change of the document).
    bool StorePassword() const { return FStorePassword; }
    void SetStorePassword(bool on);
    const TReadLink& Link() const { return FLink; }
    // A new link goes into the archive's settings too (the document changes).
    void SetLink(const TReadLink& link);
    void SetPhone(const QString& phone);
    // Gives the meter the address, the password and the link.
    void ApplyTo(TElectricMeter& meter) const;

    // --- documents ---
    // An empty document: no address, no password, no lock; the link stays.
    void New();
    // An empty document for the meter just read: the address, the password
    // and the link stay.
    void NewForMeter();
    // Locks and loads the archive. false (and the document as it was) when the
    // archive is held by another program (heldByOther set) or cannot be loaded.
    bool Open(const QString& fileName, QString& error, const TReadOpenOptions& options = {},
              bool* heldByOther = nullptr);
    // Saves under fileName (its lock taken first when it is another file's),
    // atomically; afterwards the document is that file's. false and error
    // on failure, the document unchanged.
    bool SaveAs(const QString& fileName, QString& error);
    // Saves under its own name; a new document has none (false).
    bool Save(QString& error);

    // The file whose lock is held, absolute; empty when none is.
    const QString& LockedFile() const { return FLockedFile; }
    bool Locked() const { return bool(FLock); }

private:
    // Whether fileName's lock is held or can be had now (then in newLock).
    bool LockFor(const QString& fileName, int waitMs, std::unique_ptr<QLockFile>& newLock,
                 QString& error) const;
    void Hold(std::unique_ptr<QLockFile> lock, const QString& fileName);
    void TakeMeterFromFile();

    TReaderData FData;
    std::unique_ptr<TSBDFile> FFile;
    std::unique_ptr<QLockFile> FLock;
    QString FLockedFile;
    QString FAddress;
    QString FPassword;
    bool FStorePassword = false;
    TReadLink FLink;
};
