package translate

import (
	"context"
	"fmt"
	"os"
	"time"

	"github.com/sagernet/sing-box/experimental/deprecated"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing/service"
)

// libraryContext is a context the library reads and builds a configuration in, fresh for each use as
// at a start, with the library's notes on deprecated options written to logPath ("" drops them).
func libraryContext(logPath string) context.Context {
	return service.ContextWith[deprecated.Manager](include.Context(context.Background()), notesTo(logPath))
}

type notesTo string

func (path notesTo) ReportDeprecated(feature deprecated.Note) {
	if path == "" {
		return
	}
	f, err := os.OpenFile(string(path), os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o600)
	if err != nil {
		return
	}
	defer f.Close()
	fmt.Fprintf(f, "%s WARN deprecated: %s\n", time.Now().Format(time.DateTime), feature.MessageWithLink())
}
