// Package jsonfast reads and writes the core configuration's plain JSON values.
//
// The configuration of a large profile is tens of megabytes; the standard decoder and encoder go
// through reflection for every value. These read and write the plain values the translation works
// on (maps, lists, texts, json.Number, booleans, null) directly. Whatever the fast reader does not
// take whole is read again by the standard decoder, so a broken file fails with the usual message.
package jsonfast

import (
	"encoding/json"
	"errors"
	"maps"
	"slices"
	"strconv"
	"unicode/utf16"
	"unicode/utf8"
)

var errSlowPath = errors.New("not for the fast reader")

// Decode reads one JSON value as encoding/json with UseNumber would, or fails.
func Decode(content []byte) (any, error) {
	r := jsonReader{data: content}
	r.space()
	v, err := r.value(0)
	if err != nil {
		return nil, err
	}
	r.space()
	if r.pos != len(r.data) {
		return nil, errSlowPath
	}
	return v, nil
}

type jsonReader struct {
	data []byte
	pos  int
}

func (r *jsonReader) space() {
	for r.pos < len(r.data) {
		switch r.data[r.pos] {
		case ' ', '\t', '\n', '\r':
			r.pos++
		default:
			return
		}
	}
}

// maxDepth is the standard decoder's own limit.
const maxDepth = 10000

func (r *jsonReader) value(depth int) (any, error) {
	if r.pos >= len(r.data) || depth > maxDepth {
		return nil, errSlowPath
	}
	switch c := r.data[r.pos]; {
	case c == '{':
		object := map[string]any{}
		if r.empty('}') {
			return object, nil
		}
		for {
			r.space()
			if r.pos >= len(r.data) || r.data[r.pos] != '"' {
				return nil, errSlowPath
			}
			key, err := r.text()
			if err != nil {
				return nil, err
			}
			r.space()
			if r.pos >= len(r.data) || r.data[r.pos] != ':' {
				return nil, errSlowPath
			}
			r.pos++
			r.space()
			v, err := r.value(depth + 1)
			if err != nil {
				return nil, err
			}
			object[key] = v
			if done, err := r.after('}'); done || err != nil {
				return object, err
			}
		}
	case c == '[':
		list := []any{}
		if r.empty(']') {
			return list, nil
		}
		for {
			r.space()
			v, err := r.value(depth + 1)
			if err != nil {
				return nil, err
			}
			list = append(list, v)
			if done, err := r.after(']'); done || err != nil {
				return list, err
			}
		}
	case c == '"':
		return r.text()
	case c == 't':
		return r.literal("true", true)
	case c == 'f':
		return r.literal("false", false)
	case c == 'n':
		return r.literal("null", nil)
	case c == '-' || (c >= '0' && c <= '9'):
		return r.number()
	}
	return nil, errSlowPath
}

// empty steps over an opening bracket and tells whether its closer follows at once.
func (r *jsonReader) empty(closer byte) bool {
	r.pos++
	r.space()
	if r.pos < len(r.data) && r.data[r.pos] == closer {
		r.pos++
		return true
	}
	return false
}

// after reads what follows a member: a comma before the next one, or the closer.
func (r *jsonReader) after(closer byte) (bool, error) {
	r.space()
	if r.pos >= len(r.data) {
		return false, errSlowPath
	}
	switch r.data[r.pos] {
	case ',':
		r.pos++
		return false, nil
	case closer:
		r.pos++
		return true, nil
	}
	return false, errSlowPath
}

func (r *jsonReader) literal(word string, v any) (any, error) {
	if len(r.data)-r.pos < len(word) || string(r.data[r.pos:r.pos+len(word)]) != word {
		return nil, errSlowPath
	}
	r.pos += len(word)
	return v, nil
}

// number takes exactly JSON's grammar of numbers and keeps the text.
func (r *jsonReader) number() (any, error) {
	start := r.pos
	digits := func() int {
		n := 0
		for r.pos < len(r.data) && r.data[r.pos] >= '0' && r.data[r.pos] <= '9' {
			r.pos++
			n++
		}
		return n
	}
	if r.data[r.pos] == '-' {
		r.pos++
	}
	if r.pos < len(r.data) && r.data[r.pos] == '0' {
		r.pos++
	} else if digits() == 0 {
		return nil, errSlowPath
	}
	if r.pos < len(r.data) && r.data[r.pos] == '.' {
		r.pos++
		if digits() == 0 {
			return nil, errSlowPath
		}
	}
	if r.pos < len(r.data) && (r.data[r.pos] == 'e' || r.data[r.pos] == 'E') {
		r.pos++
		if r.pos < len(r.data) && (r.data[r.pos] == '+' || r.data[r.pos] == '-') {
			r.pos++
		}
		if digits() == 0 {
			return nil, errSlowPath
		}
	}
	return json.Number(r.data[start:r.pos]), nil
}

// text reads a string; a text with anything beyond plain characters and the usual escapes goes to
// the standard decoder, which mends broken UTF-8 its own way.
func (r *jsonReader) text() (string, error) {
	r.pos++
	start := r.pos
	for r.pos < len(r.data) {
		c := r.data[r.pos]
		switch {
		case c == '"':
			s := string(r.data[start:r.pos])
			r.pos++
			return s, nil
		case c == '\\':
			return r.escapedText(start)
		case c < 0x20:
			return "", errSlowPath
		case c >= utf8.RuneSelf:
			size := r.runeSize()
			if size == 0 {
				return "", errSlowPath
			}
			r.pos += size
		default:
			r.pos++
		}
	}
	return "", errSlowPath
}

// runeSize answers the length of the UTF-8 character at the reader, 0 for broken UTF-8.
func (r *jsonReader) runeSize() int {
	rn, size := utf8.DecodeRune(r.data[r.pos:])
	if rn == utf8.RuneError && size == 1 {
		return 0
	}
	return size
}

func (r *jsonReader) escapedText(start int) (string, error) {
	out := slices.Clone(r.data[start:r.pos])
	for r.pos < len(r.data) {
		c := r.data[r.pos]
		switch {
		case c == '"':
			r.pos++
			return string(out), nil
		case c == '\\':
			if r.pos+1 >= len(r.data) {
				return "", errSlowPath
			}
			e := r.data[r.pos+1]
			r.pos += 2
			switch e {
			case '"', '\\', '/':
				out = append(out, e)
			case 'b':
				out = append(out, '\b')
			case 'f':
				out = append(out, '\f')
			case 'n':
				out = append(out, '\n')
			case 'r':
				out = append(out, '\r')
			case 't':
				out = append(out, '\t')
			case 'u':
				rn, ok := r.hex4()
				if !ok {
					return "", errSlowPath
				}
				if utf16.IsSurrogate(rn) {
					low := rune(-1)
					if r.pos+1 < len(r.data) && r.data[r.pos] == '\\' && r.data[r.pos+1] == 'u' {
						r.pos += 2
						if low, ok = r.hex4(); !ok {
							return "", errSlowPath
						}
					}
					if decoded := utf16.DecodeRune(rn, low); decoded != utf8.RuneError {
						rn = decoded
					} else {
						// A lone half: the standard decoder's own choice of replacement.
						return "", errSlowPath
					}
				}
				out = utf8.AppendRune(out, rn)
			default:
				return "", errSlowPath
			}
		case c < 0x20:
			return "", errSlowPath
		case c >= utf8.RuneSelf:
			size := r.runeSize()
			if size == 0 {
				return "", errSlowPath
			}
			out = append(out, r.data[r.pos:r.pos+size]...)
			r.pos += size
		default:
			out = append(out, c)
			r.pos++
		}
	}
	return "", errSlowPath
}

func (r *jsonReader) hex4() (rune, bool) {
	if len(r.data)-r.pos < 4 {
		return 0, false
	}
	v, err := strconv.ParseUint(string(r.data[r.pos:r.pos+4]), 16, 32)
	if err != nil {
		return 0, false
	}
	r.pos += 4
	return rune(v), true
}

// Encode writes the plain values as JSON, the keys of each object in order, as encoding/json
// writes them; any other kind of value it leaves to encoding/json.
func Encode(out []byte, v any) ([]byte, error) {
	switch t := v.(type) {
	case nil:
		return append(out, "null"...), nil
	case bool:
		return strconv.AppendBool(out, t), nil
	case string:
		return appendText(out, t), nil
	case json.Number:
		if t == "" {
			return append(out, '0'), nil
		}
		if !json.Valid([]byte(t)) {
			_, err := json.Marshal(t)
			return nil, err
		}
		return append(out, t...), nil
	case []any:
		out = append(out, '[')
		for i, element := range t {
			if i > 0 {
				out = append(out, ',')
			}
			var err error
			if out, err = Encode(out, element); err != nil {
				return nil, err
			}
		}
		return append(out, ']'), nil
	case map[string]any:
		out = append(out, '{')
		for i, k := range slices.Sorted(maps.Keys(t)) {
			if i > 0 {
				out = append(out, ',')
			}
			out = appendText(out, k)
			out = append(out, ':')
			var err error
			if out, err = Encode(out, t[k]); err != nil {
				return nil, err
			}
		}
		return append(out, '}'), nil
	}
	encoded, err := json.Marshal(v)
	if err != nil {
		return nil, err
	}
	return append(out, encoded...), nil
}

const hexDigits = "0123456789abcdef"

// appendText writes a string as encoding/json does, HTML characters escaped and broken UTF-8 mended.
func appendText(out []byte, s string) []byte {
	out = append(out, '"')
	start := 0
	for i := 0; i < len(s); {
		c := s[i]
		if c < utf8.RuneSelf {
			if c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&' {
				i++
				continue
			}
			out = append(out, s[start:i]...)
			switch c {
			case '"', '\\':
				out = append(out, '\\', c)
			case '\n':
				out = append(out, '\\', 'n')
			case '\r':
				out = append(out, '\\', 'r')
			case '\t':
				out = append(out, '\\', 't')
			case '\b':
				out = append(out, '\\', 'b')
			case '\f':
				out = append(out, '\\', 'f')
			default:
				out = append(out, '\\', 'u', '0', '0', hexDigits[c>>4], hexDigits[c&0xf])
			}
			i++
			start = i
			continue
		}
		rn, size := utf8.DecodeRuneInString(s[i:])
		if rn == utf8.RuneError && size == 1 {
			out = append(out, s[start:i]...)
			out = append(out, `\ufffd`...)
			i += size
			start = i
			continue
		}
		if rn == '\u2028' || rn == '\u2029' {
			out = append(out, s[start:i]...)
			out = append(out, '\\', 'u', '2', '0', '2', hexDigits[rn&0xf])
			i += size
			start = i
			continue
		}
		i += size
	}
	out = append(out, s[start:]...)
	return append(out, '"')
}
