/*
 * Keeps the reader's document state (tables, archive file, archive lock, meter address, password
 * and link) and copies the link into the archive file whenever one exists. New and Open replace
 * the archive and then take the address, password and store flag from it through
 * TakeMeterFromFile. Open and SaveAs first get the lock through LockFor, which reuses the held
 * lock when the name resolves to the same absolute path, and only after success pass it to Hold.
 * SaveAs writes every meter and link setting into the file before saving it.
 */
#include "ReadDocument.h"

#include "ElectricMeter.h"

#include <QFileInfo>
#include <QLockFile>

#include <algorithm>

TReadDocument::TReadDocument() = default;

TReadDocument::~TReadDocument() = default;

QString TReadDocument::FileName() const
{
    // With no archive the name is empty; otherwise it is the file's own name, also for a new one.
    return FFile ? FFile->FileName() : QString();
}

bool TReadDocument::IsNew() const
{
    // No archive at all counts as new, so Save refuses until New or Open has run.
    return !FFile || FFile->IsNew();
}

bool TReadDocument::IsChanged() const
{
    // The change can be in the archive's settings or in the tables; with no archive only the
    // tables count.
    return (FFile && FFile->Changed()) || FData.FileChanged();
}

void TReadDocument::SetLink(const TReadLink& link)
{
    FLink = link;
    // Type is clamped to 0..3 before anything uses it (7 becomes 3, -1 becomes 0), so the cast in
    // ApplyTo stays within the connection kinds.
    FLink.Type = std::clamp(FLink.Type, 0, 3);
    // Without an archive the link is only kept here; NewForMeter later passes it on to the new
    // file.
    if (!FFile)
        return;
    FFile->SetConnectionType(FLink.Type);
    FFile->SetPortNumber(FLink.PortNumber);
    FFile->SetPortPath(FLink.PortPath);
    FFile->SetTCPAddress(FLink.TcpAddress);
    FFile->SetPhoneNumber(FLink.Phone);
    FFile->SetModemInit(FLink.ModemInit);
    FFile->SetImeiMode(FLink.ImeiMode);
    FFile->SetImei(FLink.Imei);
}

void TReadDocument::SetStorePassword(bool on)
{
    FStorePassword = on;
    if (FFile)
        FFile->SetStorePassword(on);
}

void TReadDocument::SetPhone(const QString& phone)
{
    FLink.Phone = phone;
    if (FFile)
        FFile->SetPhoneNumber(phone);
}

void TReadDocument::ApplyTo(TElectricMeter& meter) const
{
    meter.SetMeterAddress(FAddress);
    meter.SetMeterPassword(FPassword);
    meter.SetConnectionType(TConnectionType(FLink.Type));
    // The port number is narrowed to a byte: the default -1 reaches the meter as 0, and anything
    // above 255 as 255.
    meter.SetPort(uint8_t(std::clamp(FLink.PortNumber, 0, 255)));
    meter.SetPortPath(FLink.PortPath);
    meter.SetTCPAddress(FLink.TcpAddress);
    meter.SetPhone(FLink.Phone);
    meter.SetModemInitialization(FLink.ModemInit);
    meter.SetImeiMode(FLink.ImeiMode);
    meter.SetIMEI(FLink.Imei);
}

void TReadDocument::New()
{
    // The old archive is destroyed when the pointer is replaced; Hold with a null lock releases
    // any lock held, so a new document holds none.
    FFile = NewDocument(FData);
    Hold(nullptr, QString());
    // Only the address, password and store flag come from the fresh archive; FLink is not touched,
    // which is why the link stays.
    TakeMeterFromFile();
}

void TReadDocument::NewForMeter()
{
    // Saved before New, which overwrites them from the empty archive.
    const QString address = FAddress;
    const QString password = FPassword;
    const bool store = FStorePassword;
    New();
    FAddress = address;
    FPassword = password;
    FStorePassword = store;
    // The new archive is the meter's: its link goes with it.
    SetLink(FLink);
}

bool TReadDocument::Open(const QString& fileName, QString& error, const TReadOpenOptions& options,
                         bool* heldByOther)
{
    // Cleared first, so a load failure (not a lock failure) leaves it false.
    if (heldByOther)
        *heldByOther = false;
    std::unique_ptr<QLockFile> lock;
    // The lock comes before the load, so a held archive is not read; lock stays null when this
    // document already holds that file's lock.
    if (!LockFor(fileName, options.LockWaitMs, lock, error)) {
        if (heldByOther)
            *heldByOther = true;
        return false;
    }
    // FFile is replaced only on success; on failure a newly taken lock is released when lock goes
    // out of scope and the old lock stays held.
    std::unique_ptr<TSBDFile> file = OpenDocument(fileName, FData, error);
    if (!file)
        return false;
    FFile = std::move(file);
    // A null lock means the held one is already this file's, so it is kept.
    if (lock)
        Hold(std::move(lock), fileName);
    TakeMeterFromFile();
    // With KeepLink the link of a live call stays; otherwise the archive's connection replaces it,
    // its type clamped as in SetLink.
    if (!options.KeepLink) {
        const TSBDConnection c = ConnectionFromFile(*FFile, options.PortPresent);
        FLink.Type = std::clamp(c.ConnectionType, 0, 3);
        FLink.TcpAddress = c.TCPAddress;
        FLink.Phone = c.PhoneNumber;
        FLink.ModemInit = c.ModemInit;
        FLink.ImeiMode = c.ImeiMode;
        FLink.Imei = c.Imei;
        // A port that is not here now leaves the one the document had.
        if (c.PortRestored) {
            FLink.PortNumber = c.PortNumber;
            FLink.PortPath = c.PortPath;
        }
    }
    return true;
}

bool TReadDocument::SaveAs(const QString& fileName, QString& error)
{
    if (!FFile)
        return false;
    TSBDFile& f = *FFile;
    // Every document setting is copied into the archive first, so the saved file holds the current
    // phases, meter and link.
    f.SetPhases(FData.Phases());
    f.SetAddress(FAddress);
    f.SetPassword(FPassword);
    f.SetStorePassword(FStorePassword);
    f.SetTCPAddress(FLink.TcpAddress);
    f.SetPhoneNumber(FLink.Phone);
    f.SetModemInit(FLink.ModemInit);
    f.SetPortNumber(FLink.PortNumber);
    f.SetConnectionType(FLink.Type);
    f.SetPortPath(FLink.PortPath);
    f.SetImeiMode(FLink.ImeiMode);
    f.SetImei(FLink.Imei);
    std::unique_ptr<QLockFile> lock;
    // The target name is locked before the write; if the lock or the save fails, a newly taken
    // lock is released on return and the previous one stays held.
    if (!LockFor(fileName, 0, lock, error) || !SaveDocument(FData, f, fileName, error))
        return false;
    // After a save under another name, Hold takes that name's lock and releases the old archive's.
    if (lock)
        Hold(std::move(lock), fileName);
    return true;
}

bool TReadDocument::Save(QString& error)
{
    // A new document has no name of its own: false, with error left untouched.
    if (IsNew())
        return false;
    return SaveAs(FFile->FileName(), error);
}

bool TReadDocument::LockFor(const QString& fileName, int waitMs,
                            std::unique_ptr<QLockFile>& newLock, QString& error) const
{
    // Absolute paths let a relative and an absolute spelling of the held file match, so the same
    // archive is not locked twice; newLock stays null then.
    if (FLock && FLockedFile == QFileInfo(fileName).absoluteFilePath())
        return true;
    newLock = LockArchive(fileName, waitMs, error);
    return bool(newLock);
}

void TReadDocument::Hold(std::unique_ptr<QLockFile> lock, const QString& fileName)
{
    FLock = std::move(lock);
    // The name is kept only while a lock is held, so LockedFile is empty exactly when Locked is
    // false.
    FLockedFile = FLock ? QFileInfo(fileName).absoluteFilePath() : QString();
}

void TReadDocument::TakeMeterFromFile()
{
    // Needs FFile: reached only after New or a successful load in Open.
    FAddress = FFile->Address();
    FPassword = FFile->Password();
    FStorePassword = FFile->StorePassword();
}
