#pragma once

// The password scrambling of our files. A stored password is the plain text
// combined character by character with a fixed key by exclusive-or of the
// UTF-16 code units, in blocks as long as the key: the last block is padded
// with NUL characters, so the stored text is always a whole number of key
// lengths (an empty password stays empty). The same operation turns the
// stored text back; the password is that result up to its first NUL.
//
// The archive file (".sbd") and the parameter file (".sbn") each have their
// own key; both go through these two functions.

#include <QString>

// Key of the reading archive file: 12 characters.
extern const QString ArchivePasswordKey;
// Key of the parameter file: 15 lower-case Latin letters.
extern const QString ParameterPasswordKey;

// The scrambled form of text (padded to whole blocks of the key's length).
QString proc_encr(const QString& text, const QString& key);
// The plain password of a stored text: each character combined with the key,
// up to the first NUL. A stored text of any length is accepted.
QString proc_decr(const QString& stored, const QString& key);
