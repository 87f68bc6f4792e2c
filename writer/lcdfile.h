#pragma once

// The LCD configuration file: for each meter type (a configuration) the
// display menus it offers and, per menu, the frames, each with the code the
// meter uses and a readable name. Menus and frames are stored once in the
// file's lists and shared between configurations, which refer to them by
// position.
//
// Layout (int32 little-endian; a string is int32 n and n UTF-16LE units):
//   format number (1; ignored when read)
//   M, then M items            item: int32 id, int32 code, string name
//   F, then F items
//   C, then C configurations   configuration: string name, int32 K, then K
//                              menus: int32 position in the menu list,
//                              int32 L, L int32 positions in the frame list
//
// The writer looks for the file beside its executable with the extension
// ".LCD"; a missing file is not an error. A truncated file, a count beyond
// the data, a position outside the lists, a name of more than 128 characters,
// more than 100 menus in a configuration or more than 100 frames in a menu
// refuses the whole file.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QIODevice;

// One menu or frame descriptor.
struct TItem
{
    int32_t id = 0;
    int32_t code = 0; // the number the meter uses
    QString name;
};

// One menu of a configuration: references into the file's lists (not owned).
struct TMenu
{
    const TItem* item = nullptr;
    std::vector<const TItem*> frames;
};

struct TConfig
{
    QString name; // meter type
    std::vector<TMenu> menus;
};

// The refusal of a damaged file (fixed text).
extern const char16_t* const LCDErrorDamaged;
// A catalogue of every meter type fits in a few hundred kilobytes: a larger file is
// refused before it is read.
inline constexpr qint64 LCDMaxFileSize = qint64(16) << 20;

class TLCDFile
{
public:
    TLCDFile() = default;
    TLCDFile(const TLCDFile&) = delete;
    TLCDFile& operator=(const TLCDFile&) = delete;

    // A new object read from the file or the bytes; nullptr (error set) when refused.
    static std::unique_ptr<TLCDFile> LoadFromFile(const QString& fileName, QString& error);
    static std::unique_ptr<TLCDFile> LoadFromStream(QIODevice& stream, QString& error);
    static std::unique_ptr<TLCDFile> LoadFromBytes(const QByteArray& bytes, QString& error);
    // The file beside the program: nullptr without error when it does not exist.
    static std::unique_ptr<TLCDFile> LoadIfPresent(const QString& fileName, QString& error);

    // Replaces the target only after a complete write.
    bool SaveToFile(const QString& fileName, QString& error) const;
    bool SaveToStream(QIODevice& stream, QString& error) const;
    // Positions are looked up in the lists; a reference that is not there is written as -1.
    QByteArray SaveToBytes() const;

    // The first configuration with this name, Latin letters compared without case; nullptr: none.
    const TConfig* GetConfigByName(const QString& name) const;
    // Of the configurations whose (non-empty) name occurs in meterType, the
    // longest; of equally long ones the first. nullptr: none.
    const TConfig* DetectConfig(const QString& meterType) const;
    const TItem* GetMenuByID(int32_t id) const;
    const TItem* GetFrameByID(int32_t id) const;

    // The lists. Items are held by pointer and configurations in a deque, so
    // the references handed out (AddConfig, DetectConfig, GetConfigByName)
    // stay valid as the lists grow.
    const std::vector<std::unique_ptr<TItem>>& menus() const { return FMenus; }
    const std::vector<std::unique_ptr<TItem>>& frames() const { return FFrames; }
    const std::deque<TConfig>& configs() const { return FConfigs; }
    TItem* AddMenu(int32_t id, int32_t code, const QString& name);
    TItem* AddFrame(int32_t id, int32_t code, const QString& name);
    TConfig& AddConfig(const QString& name);

private:
    std::vector<std::unique_ptr<TItem>> FMenus;
    std::vector<std::unique_ptr<TItem>> FFrames;
    std::deque<TConfig> FConfigs;
};

// The LCD configuration file of a program: its path with the extension ".LCD".
QString LCDFileNameFor(const QString& programPath);
