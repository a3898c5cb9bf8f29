// The JSON module: a strict streaming reader with exact error texts and
// positions, an order-keeping value tree, a compact / two-space indented
// writer, and typed records read and written through one field table each.
// This header brings the whole module; each part has a header of its own,
// one concept each, with its use shown at its top:
//
//   json_number.hpp           Number, ShortNumber, BigInteger: numbers as read and kept
//   json_value.hpp            Value, Member, Array, Object: the value tree
//   json_errors.hpp           the texts of value errors ("invalid type: ...")
//   json_reader.hpp           Reader: tokens, strings, values; error positions
//   json_writer.hpp           Writer and the token appenders (append_quoted ...)
//   json_compact.hpp          compact_in_place: a text checked and made compact
//   json_enum.hpp             Enum<E> name tables, variant names, EnumCodec
//   json_codecs.hpp           the codecs of scalar fields (string, bool, numbers ...)
//   json_time_codec.hpp       the codecs of date-time fields (OffsetTime, LocalTime, UtcTime)
//   json_container_codecs.hpp OptionalCodec, ListCodec
//   json_codec_for.hpp        CodecFor: which codec a type gets; the json_read / json_write hooks
//   json_field.hpp            field<>(): one entry of a record's table, and its flags
//   json_record.hpp           Record<R> tables: read_record, write_record
//   json_convert.hpp          from_text, from_value, from_members, to_text, ...
//
// Internal: json_detail.hpp (texts and byte scans that more than one of the
// module's .cpp files uses; for those files only) and json_packed_texts.hpp
// (constant texts built from names, for the enum and record headers).
#pragma once

#include "types/json/json_codec_for.hpp"
#include "types/json/json_codecs.hpp"
#include "types/json/json_compact.hpp"
#include "types/json/json_container_codecs.hpp"
#include "types/json/json_convert.hpp"
#include "types/json/json_enum.hpp"
#include "types/json/json_errors.hpp"
#include "types/json/json_field.hpp"
#include "types/json/json_number.hpp"
#include "types/json/json_reader.hpp"
#include "types/json/json_record.hpp"
#include "types/json/json_time_codec.hpp"
#include "types/json/json_value.hpp"
#include "types/json/json_writer.hpp"
